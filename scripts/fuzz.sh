#!/usr/bin/env bash
# Builds every fuzz target as a libFuzzer program (Debian's clang, pinned
# below, with address and undefined-behaviour checks, in a build folder of
# its own) and runs each over a copy of its seeds for N seconds.
#   scripts/fuzz.sh [-j N] [seconds per target, default 60] [target ...]
#   scripts/fuzz.sh [-j N] --smoke [seconds, default 5]
# The targets are those registered in tests/fuzz/CMakeLists.txt (default:
# all; `scripts/fuzz.sh 0 --list` prints them). -j N builds with N jobs and
# runs N targets at once (default: the build as ninja chooses, one target
# at a time). --smoke builds every target and runs each for a few seconds:
# what a change to a parser runs before it lands. Crashing inputs and each
# run's log are kept in build-libfuzzer/artifacts/; the exit status is 1
# when a target failed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

jobs=""
if [ "${1:-}" = "-j" ]; then jobs=$2; shift 2; elif [[ "${1:-}" == -j?* ]]; then jobs=${1#-j}; shift; fi
smoke=0
[ "${1:-}" = "--smoke" ] && { smoke=1; shift; }
secs="${1:-$([ $smoke -eq 1 ] && echo 5 || echo 60)}"
shift $(($# > 0 ? 1 : 0))
build="${ZOLVA_LIBFUZZER_BUILD_DIR:-$here/build-libfuzzer}"

# The compiler, its sanitizer and libFuzzer runtimes and the symbolizer
# their reports name frames with, from Debian, as scripts/deps.sh installs
# the rest: clang 14 (Debian 12's default) cannot capture structured
# bindings, and the tree keeps to what 16 compiles.
llvm=16
packages=(clang-$llvm libclang-rt-$llvm-dev llvm-$llvm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "fuzz.sh: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
"$here/scripts/deps.sh" >/dev/null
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
mapfile -t all < "$build/tests/fuzz/fuzz_targets.txt"
if [ "${1:-}" = "--list" ]; then printf '%s\n' "${all[@]}"; exit 0; fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] && [ $smoke -eq 0 ] || targets=("${all[@]}")
cmake --build "$build" ${jobs:+-j "$jobs"} --target "${targets[@]/#/fuzz_}" >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
# The libraries' own faults the sanitizers know of (cmake/sanitize.cmake).
export LSAN_OPTIONS="suppressions=$here/cmake/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-$llvm/bin/llvm-symbolizer

# Runs one target over a copy of its seeds; prints its summary, and its
# name to failed.txt when it fails.
run_target() {
  local target=$1 corpus="$work/$1" i=0 log="$build/artifacts/$1.log"
  mkdir -p "$corpus"
  while IFS= read -r seed; do
    [ -n "$seed" ] || continue
    if [ -d "$seed" ]; then
      for f in "$seed"/*; do [ -f "$f" ] && cp "$f" "$corpus/seed-$i-$(basename "$f")" && i=$((i + 1)); done
    elif [ -f "$seed" ]; then
      cp "$seed" "$corpus/seed-$i-$(basename "$seed")"; i=$((i + 1))
    fi
  done < "$build/tests/fuzz/fuzz_$target.seeds"
  local status=ok
  "$build/tests/fuzz/fuzz_$target" "$corpus" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" > "$log" 2>&1 || status=FAILED
  [ $status = ok ] || echo "$target" >> "$work/failed.txt"
  { echo "== fuzz_$target: $i seeds, $secs s: $status"
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|ERROR|SUMMARY|fuzz property failed' "$log" || true
  } | flock "$work/.out" cat
}
export -f run_target
export build work secs
printf '%s\n' "${targets[@]}" | xargs -P "${jobs:-1}" -I{} bash -c 'run_target "$1"' _ {}

if [ -s "$work/failed.txt" ]; then
  echo "fuzz.sh: $(wc -l < "$work/failed.txt") of ${#targets[@]} targets failed: $(sort "$work/failed.txt" | tr '\n' ' ')" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran ${secs} s each without a fault" >&2
