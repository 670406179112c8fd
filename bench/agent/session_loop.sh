#!/usr/bin/env bash
# The session loop serving 10,000 tool requests of 64 KiB, logging off and
# on, one run each, and the ratios of their times and peak memory: from the
# gRPC fake agent on 127.0.0.1, then from an in-memory agent.
#   bench/agent/session_loop.sh [BUILD_DIR] [REQUESTS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
requests=${2:-10000}
bin="$build/bench/agent/agent_session_loop"
[ -x "$bin" ] || { echo "agent_session_loop not built" >&2; exit 1; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# The loop announces every request on standard error, as the command does.
for mode in --fake --in-memory; do
echo "agent: ${mode#--}"
off=$("$bin" off "$requests" "$mode" 2>/dev/null)
on=$("$bin" on "$requests" "$mode" 2>/dev/null)
echo "$off"
echo "$on"
python3 - "$off" "$on" <<'PY'
import re, sys
def read(line):
    m = re.search(r"in ([\d.]+)s \(CPU ([\d.]+)s\), peak RSS (\d+) KiB", line)
    return float(m[1]), float(m[2]), int(m[3])
(ow, oc, om), (nw, nc, nm) = read(sys.argv[1]), read(sys.argv[2])
print(f"on/off: time {nw / ow:.2f}x, CPU {nc / oc:.2f}x, peak memory {nm / om:.2f}x")
PY
done
