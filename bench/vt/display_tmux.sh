#!/usr/bin/env bash
# Whole-process time of the session display: the recorded streams of
# tests/develop/vt/testdata repeated to 64 MiB, written by display-probe into
# a detached 80x24 tmux pane (status row on), against cat of the same bytes
# in an 80x23 pane. Each side is timed until tmux has taken every byte; the
# tmux server's CPU time is reported per side, since on a shared machine it
# moves less than the wall clock, and display-probe's bytes and write calls
# beside the input's size.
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
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
seconds() { python3 -c "print(round($1 / $(getconf CLK_TCK), 2))"; }

# One server for both sides, so that its CPU time can be read around each.
$T new-session -d -s idle -x 80 -y 24 "exec sleep 600"
server=$($T display -p -t idle: '#{pid}')

# cat in an 80x23 pane.
t0=$(ticks "$server")
start=$(now)
$T new-session -d -s cat -x 80 -y 23 "stty raw -echo; cat $tmp/stream; $T wait-for -S cat-done; exec sleep 600"
$T wait-for cat-done
cat_s=$(python3 -c "print($(now) - $start)")
cat_tmux=$(( $(ticks "$server") - t0 ))

# display-probe in an 80x24 pane.
mkfifo "$tmp/ctl"
$T new-session -d -s probe -x 80 -y 24 "$probe --log $tmp/log $tmp/ctl"
until grep -q '^ready$' "$tmp/log" 2>/dev/null; do sleep 0.05; done
pid=$($T display -p -t probe: '#{pane_pid}')
w0=$(awk '/^wchar/ {print $2}' "/proc/$pid/io")
c0=$(awk '/^syscw/ {print $2}' "/proc/$pid/io")
t0=$(ticks "$server")
start=$(now)
echo "write $tmp/stream" >"$tmp/ctl"
until grep -q '^done write$' "$tmp/log" 2>/dev/null; do sleep 0.01; done
probe_s=$(python3 -c "print($(now) - $start)")
probe_tmux=$(( $(ticks "$server") - t0 ))
echo "display-probe CPU:    $(seconds "$(ticks "$pid")") s"
echo "display-probe switches: $(awk '/voluntary_ctxt_switches/ {printf "%s %s ", $1, $2}' "/proc/$pid/status")"
echo "display-probe output: $(( $(awk '/^wchar/ {print $2}' "/proc/$pid/io") - w0 )) bytes in $(( $(awk '/^syscw/ {print $2}' "/proc/$pid/io") - c0 )) writes, input $(stat -c %s "$tmp/stream") bytes"
echo "tmux CPU, cat:        $(seconds "$cat_tmux") s"
echo "tmux CPU, probe:      $(seconds "$probe_tmux") s"

python3 - "$cat_s" "$probe_s" <<'PY'
import sys
c, p = float(sys.argv[1]), float(sys.argv[2])
print(f"cat 80x23:            {c:.2f} s  ({64/c:.1f} MiB/s)")
print(f"display-probe 80x24:  {p:.2f} s  ({64/p:.1f} MiB/s)")
print(f"ratio:                {p/c:.2f}x")
PY
