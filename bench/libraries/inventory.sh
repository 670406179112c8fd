#!/usr/bin/env bash
# Times `zolva libraries inventory` of a 100,000-result AQL answer, served
# by a loopback stand-in for Artifactory, beside `jq` extracting the same
# fields from the same answer on disk. RESULTS sizes the answer; KEEP names
# a file to keep the inventory in (for comparing builds).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
zolva=${ZOLVA:-$here/build/zolva}
results=${RESULTS:-100000}
work=$(mktemp -d)
python3 - "$work/aql.json" "$results" <<'PY'
import json, sys
path, n = sys.argv[1], int(sys.argv[2])
items = [{"repo": "libs-release", "path": "org/example/group%d/artifact%d/%d.0.%d" % (i % 97, i, i % 13, i % 7),
          "name": "artifact%d-%d.0.%d.jar" % (i, i % 13, i % 7), "type": "file", "size": 1000 + i,
          "created": "2024-01-01T00:00:00.000Z", "modified": "2024-01-01T00:00:00.000Z"} for i in range(n)]
json.dump({"results": items, "range": {"start_pos": 0, "end_pos": n, "total": n}}, open(path, "w"))
PY
python3 - "$work/aql.json" > "$work/port" <<'PY' &
import http.server, sys
body = open(sys.argv[1], "rb").read()
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
while [ ! -s "$work/port" ]; do sleep 0.1; done
port=$(cat "$work/port")
echo "answer: $results results, $(du -m "$work/aql.json" | cut -f1) MB"
# Wall time, then user+sys CPU time, of each.
TIMEFORMAT='%R s (CPU %U s user + %S s sys)'
echo "zolva libraries inventory: $( { time (cd "$work" && "$zolva" libraries inventory \
  "jfrog:http://127.0.0.1:$port/artifactory/libs-release/org" -e java -o inventory.json > /dev/null); } 2>&1 )"
echo "jq:                        $( { time jq '[.results[] | {repo, path, name}]' "$work/aql.json" > "$work/jq.json"; } 2>&1 )"
echo "records: $(grep -c '"artifactId"' "$work/inventory.json") (zolva), $(grep -c '"name"' "$work/jq.json") (jq)"
if [ -n "${KEEP:-}" ]; then cp "$work/inventory.json" "$KEEP"; fi
