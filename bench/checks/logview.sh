#!/usr/bin/env bash
# The log views beside their peers, one run each:
#   bench/checks/logview.sh [BUILD_DIR]
# guestOutput's sanitiser beside `tr -d` of the control bytes, the grep view
# beside `grep -c -E`, decoding and drawing a 262,144-span tree beside
# `protoc --decode_raw`, and `zolva checks logs --tail 50` of a 1 GiB log
# from the loopback fake beside `cat FILE | tail -n 50`.
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LOGVIEW_BENCH_WRITE=$work "$build/bench/checks/logview_bench"
# Output goes to a file: GNU grep stops at the first match when it sees
# /dev/null.
time_ms() {
  local t0=${EPOCHREALTIME/./}
  "$@" >"$work/out" 2>&1 || true
  local t1=${EPOCHREALTIME/./}
  echo $(((t1 - t0) / 1000))
}
echo "peer tr -d (100 MiB):           $(time_ms sh -c "tr -d '\\000-\\010\\013-\\037\\177' <'$work/log100.txt'") ms"
echo "peer grep -c -E (64 MiB):       $(time_ms grep -c -E 'FAIL: Test[A-Z]' "$work/log64.txt") ms"
echo "peer protoc --decode_raw:       $(time_ms sh -c "protoc --decode_raw <'$work/tree.bin'") ms"

# checks logs --tail 50 over the loopback fake, and the peer on a file of
# the same bytes.
coproc FAKE { "$build/bench/checks/logs_fake_server"; }
read -r addr <&"${FAKE[0]}"
home=$work/home
mkdir -p "$home/.config"
zolva() { HOME=$home XDG_CONFIG_HOME=$home/.config "$build/zolva" "$@"; }
echo "zolva checks logs --tail 50 (1 GiB): $(time_ms zolva checks logs acme/app#1 --check test --tail 50 \
  --sandbox-url "http://$addr" --parent 0123456789abcdef0123456789abcdef01234567) ms"
exec {FAKE[1]}>&-
wait
line='2026-12-15T10:00:00Z step 3: compiling src/checks/logview/view.cc ok'
(yes "$line" || true) | head -c $((1 << 30)) >"$work/log1g.txt"
echo "peer cat FILE | tail -n 50 (1 GiB): $(time_ms sh -c "cat '$work/log1g.txt' | tail -n 50") ms"
