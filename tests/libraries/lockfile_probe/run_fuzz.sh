#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (a separate build tree, the code
# under test instrumented) and runs each for a while over the fixtures.
#   run_fuzz.sh [seconds per target, default 60]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
secs="${1:-60}"
build="${ZOLVA_FUZZ_BUILD_DIR:-$here/build-fuzz}"
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
flags="-fsanitize=fuzzer-no-link,address"
[ -f "$build/build.ninja" ] || CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" >&2
cmake --build "$build" --target lockfile_fuzz_strict_json lockfile_fuzz_npm lockfile_fuzz_bun >&2
data="$here/tests/libraries/lockfile/testdata"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in strict_json npm bun; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  i=0
  for f in "$data"/*/*; do
    case "$target:$f" in
      bun:*bun.lock | npm:*.json | strict_json:*) cp "$f" "$corpus/seed-$i"; i=$((i + 1)) ;;
    esac
  done
  echo "== lockfile_fuzz_$target ($secs s)"
  "$build/tests/libraries/lockfile_probe/lockfile_fuzz_$target" "$corpus" -max_total_time="$secs" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 2>&1 | grep -E '^stat::(number_of_executed_units|peak_rss_mb)|ERROR|Done'
done
