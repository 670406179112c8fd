#!/usr/bin/env bash
# Side-by-side MB/s of the emulator and libvterm over the same generated
# corpora and chunks, and the time of one long cluster: the two benchmarks
# run alternately, best of N rounds (the best round is the least disturbed
# by other load on the machine). Then the heap bytes one terminal of each
# holds at 80x24 and 200x60 (vt_memory).
#   bench/vt/compare.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
ours="$build/bench/vt/vt_bench"
peer="$build/bench/vt/vterm_bench"
[ -x "$peer" ] || { echo "vterm_bench not built (libvterm-dev missing)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for r in $(seq "$rounds"); do
  "$ours" --benchmark_filter='BM_Emulator/|BM_LongCluster' --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null >>"$tmp/ours"
  "$peer" --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null >>"$tmp/peer"
done
python3 - "$tmp/ours" "$tmp/peer" <<'PY'
import csv, sys
def best(path):
    out = {}
    for row in csv.reader(open(path)):
        if len(row) < 8 or row[0] == 'name' or not row[5]:
            continue
        label = row[7]
        mbs = float(row[5]) / 1e6
        out[label] = max(out.get(label, 0), mbs)
    return out
o, p = best(sys.argv[1]), best(sys.argv[2])
print(f"{'corpus':<12}{'zolva vt MB/s':>15}{'libvterm MB/s':>15}")
for k in ['plain', 'sgr', 'cjk_emoji', 'redraw', 'combining']:
    print(f"{k:<12}{o.get(k, 0):>15.1f}{p.get(k, 0):>15.1f}")
# "e" and 100,000 combining marks (200,001 bytes), whole and in 4 KiB writes.
ms = lambda mbs: 200001 / (mbs * 1e6) * 1e3 if mbs else float('nan')
print(f"{'flood':<12}{'zolva vt ms':>15}{'libvterm ms':>15}")
for k in ['flood_whole', 'flood_4k']:
    print(f"{k:<12}{ms(o.get(k, 0)):>15.2f}{ms(p.get(k, 0)):>15.2f}")
PY
if [ -x "$build/bench/vt/vt_memory" ]; then
  echo
  "$build/bench/vt/vt_memory"
fi
