#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ as libFuzzer programs (clang, with
# address and undefined-behaviour checks, in a build folder of their own) and
# runs each over a copy of its seeds.
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Targets: yaml pnpm yarn_classic yarn_berry deno claims exectree (default: all). Crashing inputs
# and each run's log are kept in build-libfuzzer/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
secs="${1:-60}"
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(yaml pnpm yarn_classic yarn_berry deno claims exectree)
build="${ZOLVA_LIBFUZZER_BUILD_DIR:-$here/build-libfuzzer}"
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (apt-get install clang)" >&2; exit 1; }

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOLVA_LIBFUZZER=ON -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >&2
fi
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
    else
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
