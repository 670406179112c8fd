#!/usr/bin/env bash
# Runs the lockfile benchmark and, on the same generated file, node's
# JSON.parse + JSON.stringify (best of 5), side by side.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
file="${ZOLVA_BENCH_LOCKFILE:-$build/bench/lockfile/package-lock-20000.json}"
cmake --build "$build" --target lockfile_bench >&2
[ -f "$file" ] || python3 "$here/bench/lockfile/gen-package-lock.py" 20000 "$file"
echo "input: $file ($(wc -c < "$file") bytes)"
ZOLVA_BENCH_LOCKFILE="$file" "$build/bench/lockfile/lockfile_bench" --benchmark_min_time=2
node -e '
const fs = require("fs");
const s = fs.readFileSync(process.argv[1], "utf8");
let best = Infinity;
for (let i = 0; i < 5; i++) {
  const t = process.hrtime.bigint();
  const out = JSON.stringify(JSON.parse(s), null, 2);
  best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e6);
  if (out.length === 0) throw new Error("empty");
}
console.log(`node ${process.version} JSON.parse + JSON.stringify: ${best.toFixed(1)} ms (best of 5)`);
' "$file"
