#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs (Debian's clang, pinned
# below, with address and undefined-behaviour checks, in a build folder of
# its own) and runs each over a copy of its seeds for N seconds.
#   scripts/fuzz.sh [-j N] [--smoke] [SECONDS] [TARGET ...]
#   scripts/fuzz.sh --list
# Options, the seconds and the target names come in any order. SECONDS (a
# whole number above 0) is each target's time: 60 by default, 5 with
# --smoke, which is what a change to a parser runs before it lands. The
# targets are those registered in tests/fuzz/CMakeLists.txt: the ones named,
# or all of them; --list prints them and exits. -j N builds with N jobs and
# runs N targets at once (default: the build as ninja chooses, one target
# at a time). Each target spends half its time on its seeds as they are
# and half on inputs of at most 4096 bytes (-max_len), where large seeds
# would hold libFuzzer to a few executions a second. Crashing inputs and
# each run's log are kept in build-libfuzzer/artifacts/; the exit status is
# 1 when a target failed, 2 for an unknown option or target.
set -euo pipefail

fuzz_fail() {
  echo "fuzz.sh: $*" >&2
  exit 2
}

# Reads the command line into jobs, smoke, list, secs and names (the target
# names as given, in order).
fuzz_parse_args() {
  jobs="" smoke=0 list=0 secs="" names=()
  while [ $# -gt 0 ]; do
    case $1 in
      -j)
        [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || fuzz_fail "-j needs a number of jobs"
        jobs=$2
        shift
        ;;
      -j*)
        [[ ${1#-j} =~ ^[1-9][0-9]*$ ]] || fuzz_fail "-j needs a number of jobs, not ${1#-j}"
        jobs=${1#-j}
        ;;
      --smoke) smoke=1 ;;
      --list) list=1 ;;
      -*) fuzz_fail "unknown option $1 (usage: scripts/fuzz.sh [-j N] [--smoke] [SECONDS] [TARGET ...] | --list)" ;;
      *)
        if [[ $1 =~ ^[0-9]+$ ]]; then
          [ -z "$secs" ] || fuzz_fail "the seconds are given twice: $secs and $1"
          if [[ $1 =~ ^0+$ ]]; then fuzz_fail "the seconds must be above 0"; fi
          secs=$((10#$1))
        else
          names+=("$1")
        fi
        ;;
    esac
    shift
  done
  if [ -z "$secs" ]; then
    if [ $smoke -eq 1 ]; then secs=5; else secs=60; fi
  fi
}

# Sets targets: the names given, each of which must be one of the known
# targets (the file KNOWN, one a line), or all of them.
fuzz_select_targets() {
  local known=() name
  mapfile -t known < "$1"
  shift
  targets=()
  [ $# -gt 0 ] || { targets=("${known[@]}"); return; }
  for name in "$@"; do
    [[ " ${known[*]} " == *" $name "* ]] || fuzz_fail "unknown target $name (scripts/fuzz.sh --list names them)"
    [[ " ${targets[*]-} " == *" $name "* ]] || targets+=("$name")
  done
}

# Runs one target over a copy of its seeds, first as they are, then cut to
# small inputs; prints its summary, and its name to failed.txt when it fails.
fuzz_run_target() {
  local target=$1 corpus="$work/$1" i=0 log="$build/artifacts/$1.log"
  local small=$((secs / 2)) seeded=$((secs - secs / 2))
  mkdir -p "$corpus"
  while IFS= read -r seed; do
    [ -n "$seed" ] || continue
    if [ -d "$seed" ]; then
      for f in "$seed"/*; do [ -f "$f" ] && cp "$f" "$corpus/seed-$i-$(basename "$f")" && i=$((i + 1)); done
    elif [ -f "$seed" ]; then
      cp "$seed" "$corpus/seed-$i-$(basename "$seed")"; i=$((i + 1))
    fi
  done < "$build/tests/fuzz/fuzz_$target.seeds"
  local status=ok program="$build/tests/fuzz/fuzz_$target"
  local common=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-")
  "$program" "$corpus" -max_total_time="$seeded" "${common[@]}" > "$log" 2>&1 || status=FAILED
  if [ $status = ok ] && [ "$small" -gt 0 ]; then
    "$program" "$corpus" -max_total_time="$small" -max_len=4096 "${common[@]}" >> "$log" 2>&1 || status=FAILED
  fi
  [ $status = ok ] || echo "$target" >> "$work/failed.txt"
  { echo "== fuzz_$target: $i seeds, $seeded s seeded + $small s at most 4096 bytes: $status"
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|ERROR|SUMMARY|fuzz property failed' "$log" || true
  } | flock "$work/.out" cat
}

fuzz_main() {
  fuzz_parse_args "$@"
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build="${ZOLVA_LIBFUZZER_BUILD_DIR:-$here/build-libfuzzer}"

  # The compiler, its sanitizer and libFuzzer runtimes and the symbolizer
  # their reports name frames with, from Debian, as scripts/deps.sh installs
  # the rest: clang 14 (Debian 12's default) cannot capture structured
  # bindings, and the tree keeps to what 16 compiles.
  local llvm=16
  local packages=(clang-$llvm libclang-rt-$llvm-dev llvm-$llvm) missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "fuzz.sh: installing ${missing[*]}" >&2
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
  "$here/scripts/deps.sh" >/dev/null
  local cc cxx
  cc=$(command -v clang-$llvm) cxx=$(command -v clang++-$llvm)

  # As scripts/build.sh: cache keys relative to the checkout.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
  if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_CXX_COMPILER:FILEPATH=$cxx" "$build/CMakeCache.txt"; then
    echo "fuzz.sh: $build was configured with another compiler; remove it to build with $cxx" >&2
    exit 1
  fi
  if [ ! -f "$build/build.ninja" ]; then
    CC=$cc CXX=$cxx cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZOLVA_LIBFUZZER=ON -DZOLVA_SANITIZE=address,undefined \
      -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link >&2
  fi
  # A folder configured before a target was added lists it only once CMake
  # has run again: ninja regenerates its manifest when a CMakeLists changed.
  cmake --build "$build" --target build.ninja >&2
  if [ $list -eq 1 ]; then
    cat "$build/tests/fuzz/fuzz_targets.txt"
    exit 0
  fi
  fuzz_select_targets "$build/tests/fuzz/fuzz_targets.txt" ${names[@]+"${names[@]}"}
  cmake --build "$build" ${jobs:+-j "$jobs"} --target "${targets[@]/#/fuzz_}" >&2

  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$build/artifacts"
  # The libraries' own faults the sanitizers know of (cmake/sanitize.cmake).
  export LSAN_OPTIONS="suppressions=$here/cmake/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-$llvm/bin/llvm-symbolizer

  export -f fuzz_run_target
  export build work secs
  printf '%s\n' "${targets[@]}" | xargs -P "${jobs:-1}" -I{} bash -c 'fuzz_run_target "$1"' _ {}

  if [ -s "$work/failed.txt" ]; then
    echo "fuzz.sh: $(wc -l < "$work/failed.txt") of ${#targets[@]} targets failed: $(sort "$work/failed.txt" | tr '\n' ' ')" >&2
    exit 1
  fi
  echo "fuzz.sh: ${#targets[@]} targets ran ${secs} s each without a fault" >&2
}

# Sourced (tests/build/fuzz_script_test.sh), it only defines the functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  fuzz_main "$@"
fi
