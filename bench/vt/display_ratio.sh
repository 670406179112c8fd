#!/usr/bin/env bash
# BM_DisplayWrite in status-row mode divided by BM_Emulator on the same
# chunks, per corpus: medians of CPU time over REPS repetitions of one run,
# the two sides interleaved at random so that changing load falls on both.
#   bench/vt/display_ratio.sh [BUILD_DIR_OR_BENCH_BINARY] [REPS]
set -euo pipefail
bin=${1:-build}
[ -d "$bin" ] && bin="$bin/bench/vt/display_bench"
reps=${2:-5}
[ -x "$bin" ] || { echo "display_bench not built" >&2; exit 1; }
"$bin" --benchmark_filter='BM_DisplayWrite/[0-9]+/1$|BM_Emulator/64MiB/' --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_format=json \
  2>/dev/null | python3 -c '
import json, sys
med = {b["run_name"]: b["cpu_time"] for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median"}
names = ["plain", "sgr", "cjk_emoji", "redraw", "combining", "recorded"]
print("%-12s%12s%13s%8s" % ("corpus", "display ms", "emulator ms", "ratio"))
for i, n in enumerate(names):
    d, e = med.get("BM_DisplayWrite/%d/1" % i), med.get("BM_Emulator/64MiB/%d" % i)
    if d and e:
        print("%-12s%12.0f%13.0f%8.2f" % (n, d, e, d / e))
'
