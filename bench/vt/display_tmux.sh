#!/usr/bin/env bash
# Whole-process time of the session display: the recorded streams of
# tests/develop/vt/testdata repeated to 64 MiB, written by display-probe into
# a detached 80x24 tmux pane (status row on), against cat of the same bytes
# in an 80x23 pane. Each side is timed until tmux has taken every byte.
#   bench/vt/display_tmux.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
probe="$build/tests/develop/display/display-probe"
[ -x "$probe" ] || { echo "display-probe not built" >&2; exit 1; }
tmp=$(mktemp -d)
sock="zolva-dbench-$$"
T="env -u TMUX tmux -L $sock -f $tmp/tmux.conf"
trap '$T kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT
echo "set -g status off" >"$tmp/tmux.conf"
python3 - "$here/tests/develop/vt/testdata" "$tmp/stream" <<'PY'
import pathlib, sys
one = b"".join(p.read_bytes() for p in sorted(pathlib.Path(sys.argv[1]).glob("*.ts")))
out = bytearray()
while len(out) < 64 << 20:
    out += one
pathlib.Path(sys.argv[2]).write_bytes(out)
PY
now() { date +%s.%N; }

# cat in an 80x23 pane.
start=$(now)
$T new-session -d -s cat -x 80 -y 23 "stty raw -echo; cat $tmp/stream; $T wait-for -S cat-done; exec sleep 600"
$T wait-for cat-done
cat_s=$(python3 -c "print($(now) - $start)")

# display-probe in an 80x24 pane.
mkfifo "$tmp/ctl"
$T new-session -d -s probe -x 80 -y 24 "$probe --log $tmp/log $tmp/ctl"
until grep -q '^ready$' "$tmp/log" 2>/dev/null; do sleep 0.05; done
start=$(now)
echo "write $tmp/stream" >"$tmp/ctl"
until grep -q '^done write$' "$tmp/log" 2>/dev/null; do sleep 0.01; done
probe_s=$(python3 -c "print($(now) - $start)")
pid=$($T display -p -t probe: '#{pane_pid}')
ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
echo "display-probe CPU:    $(python3 -c "print(round($ticks / $(getconf CLK_TCK), 2))") s"
echo "display-probe switches: $(awk '/voluntary_ctxt_switches/ {printf "%s %s ", $1, $2}' "/proc/$pid/status")"

python3 - "$cat_s" "$probe_s" <<'PY'
import sys
c, p = float(sys.argv[1]), float(sys.argv[2])
print(f"cat 80x23:            {c:.2f} s  ({64/c:.1f} MiB/s)")
print(f"display-probe 80x24:  {p:.2f} s  ({64/p:.1f} MiB/s)")
print(f"ratio:                {p/c:.2f}x")
PY
