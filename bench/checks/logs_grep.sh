#!/usr/bin/env bash
# The two views that read a check's whole log, beside `grep -c` on the same
# bytes: `zolva checks logs --grep` of a pattern no line holds (so it reads
# to the end, which its 64 MiB limit is) and `--errors` against a plane that
# names no error lines (so it reads to the end for the tail it shows
# instead), both over the loopback fake serving a 64 MiB log in 1 MiB pages;
# the paging is common to both.
# Prints the median wall time of N runs of each (default 5).
# Usage: bench/checks/logs_grep.sh [runs] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/bench/checks/timing.sh" "${1:-5}"
fake=$here/build/bench/checks/logs_fake_server

# A test run's output: passes, failures with their file lines, build steps
# with colour and window-title escapes, carriage-return line ends.
block='2026-12-15T10:00:00Z \x1b[32mok\x1b[0m   zolva/checks/logview  0.412s
=== RUN   TestTailKeepsALongLastLine
--- FAIL: TestGrepGroupsMatches (0.01s)
\tview_test.go:42: got 3 excerpts, want 2\r
building src/checks/logview/view.cc \x1b]0;make\x07[ 42%]
'
printf '%b' "$block" >"$work/chunk"
for _ in $(seq 12); do cat "$work/chunk" "$work/chunk" >"$work/twice" && mv "$work/twice" "$work/chunk"; done
log=$work/log.txt
(while cat "$work/chunk"; do :; done || true) | head -c $((64 << 20)) >"$log"
pattern='panic: runtime error'

coproc FAKE { LOGS_FAKE_FILE=$log "$fake"; }
read -r addr <&"${FAKE[0]}"
mkdir -p "$work/home/.config"
zolva() {
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config "$bin" checks logs acme/app#1 --check test "$@" \
    --sandbox-url "http://$addr" --parent 0123456789abcdef0123456789abcdef01234567 >"$work/out" 2>&1
}
# Each answer said what it read, once: the whole log, nothing matched.
zolva --grep "$pattern" || true
grep -q "no line from byte 0 to $((64 << 20)) matches" "$work/out" || { cat "$work/out" >&2; exit 1; }
zolva --errors || true
grep -q "this control plane names no error lines" "$work/out" || { cat "$work/out" >&2; exit 1; }

# GNU grep stops at the first match when its output is /dev/null: a file.
peer() { grep -c -E "$pattern" "$log" >"$work/peer" || true; }
printf '%-38s %6s ms\n' "grep -c (64 MiB):" "$(median_ms peer)"
printf '%-38s %6s ms\n' "zolva checks logs --grep (64 MiB):" "$(median_ms zolva --grep "$pattern")"
printf '%-38s %6s ms\n' "zolva checks logs --errors (64 MiB):" "$(median_ms zolva --errors)"
exec {FAKE[1]}>&-
wait
