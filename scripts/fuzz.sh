#!/usr/bin/env bash
# Builds every fuzz target as a libFuzzer program (clang, with address and
# undefined-behaviour checks, in a build folder of its own) and runs each
# over a copy of its seeds for N seconds.
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# The targets are those registered in tests/fuzz/CMakeLists.txt (default:
# all; `scripts/fuzz.sh 0 --list` prints them). Crashing inputs and each
# run's log are kept in build-libfuzzer/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
secs="${1:-60}"
shift $(($# > 0 ? 1 : 0))
build="${ZOLVA_LIBFUZZER_BUILD_DIR:-$here/build-libfuzzer}"
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (apt-get install clang)" >&2; exit 1; }

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOLVA_LIBFUZZER=ON -DZOLVA_SANITIZE=address,undefined \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link >&2
fi
mapfile -t all < "$build/tests/fuzz/fuzz_targets.txt"
if [ "${1:-}" = "--list" ]; then printf '%s\n' "${all[@]}"; exit 0; fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
cmake --build "$build" --target "${targets[@]/#/fuzz_}" >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  i=0
  while IFS= read -r seed; do
    [ -n "$seed" ] || continue
    if [ -d "$seed" ]; then
      for f in "$seed"/*; do [ -f "$f" ] && cp "$f" "$corpus/seed-$i-$(basename "$f")" && i=$((i + 1)); done
    elif [ -f "$seed" ]; then
      cp "$seed" "$corpus/seed-$i-$(basename "$seed")"; i=$((i + 1))
    fi
  done < "$build/tests/fuzz/fuzz_$target.seeds"
  echo "== fuzz_$target: $i seeds, $secs s"
  UBSAN_OPTIONS=print_stacktrace=1 "$build/tests/fuzz/fuzz_$target" "$corpus" -max_total_time="$secs" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    > "$build/artifacts/$target.log" 2>&1 || status=1
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|ERROR|SUMMARY|fuzz property failed|Done' \
    "$build/artifacts/$target.log" || true
done
exit $status
