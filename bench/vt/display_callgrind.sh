#!/usr/bin/env bash
# Instructions of BM_DisplayWrite in status-row mode beside BM_Emulator on the
# same chunks, per corpus, counted by callgrind inside Display::WriteTo and
# Emulator::Write: unlike time, the counts do not move with other load on the
# machine. MIB MiB of each corpus (default 4; the ratio is per byte).
#   bench/vt/display_callgrind.sh [BUILD_DIR_OR_BENCH_BINARY] [MIB]
set -euo pipefail
bin=${1:-build}
[ -d "$bin" ] && bin="$bin/bench/vt/display_bench"
[ -x "$bin" ] || { echo "display_bench not built" >&2; exit 1; }
mib=${2:-4}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
names=(plain sgr cjk_emoji redraw combining recorded)

count() {  # name filter function
  ZOLVA_BENCH_MIB=$mib valgrind --tool=callgrind --callgrind-out-file="$tmp/$1.out" --toggle-collect="$3" \
    "$bin" --benchmark_filter="$2" --benchmark_min_time=0.001 >/dev/null 2>"$tmp/$1.err"
  callgrind_annotate "$tmp/$1.out" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}' >"$tmp/$1.ir"
}
export -f count
export bin mib tmp
for i in "${!names[@]}"; do
  echo "d$i BM_DisplayWrite/$i/1\$ zolva::display::Display::WriteTo(*"
  echo "e$i BM_Emulator/64MiB/$i\$ zolva::vt::Emulator::Write(*"
done | xargs -P 3 -L 1 bash -c 'count "$0" "$1" "$2"'

printf '%-12s %16s %16s %7s\n' corpus display emulator ratio
for i in "${!names[@]}"; do
  d=$(cat "$tmp/d$i.ir") e=$(cat "$tmp/e$i.ir")
  printf '%-12s %16s %16s %7.3f\n' "${names[$i]}" "$d" "$e" "$(python3 -c "print($d / $e)")"
done
