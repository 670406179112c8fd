#!/usr/bin/env bash
# A large response from a loopback TLS fake registry relayed through
# forward-probe (guest listener, attach stream, forwarding client, consent
# gate, laptop forwarder), beside curl of the same URL over the same
# loopback: wall time, CPU time (user+sys) and peak memory of each, at two
# sizes so that a memory that grows with the response shows. The probe's
# CPU is its whole process (the in-process plane fake and guest listener
# included) and the guest's curl; its seconds are the guest's download.
#   bench/develop/forward.sh [BUILD_DIR] [MIB]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mib=${2:-256}
probe="$build/tests/develop/forwarding/forward_probe/forward-probe"
[ -x "$probe" ] || { echo "forward-probe not built in $build" >&2; exit 1; }
tmp=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp"
host=zvr.zolvane.dev
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=bench-ca 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj "/CN=$host" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$host" >san.ext
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 -extfile san.ext 2>/dev/null
digest=sha256:$(printf '%064d' 0)
mkdir -p www/v2/bench/blobs bin
for size in 64 "$mib"; do head -c $((size << 20)) /dev/urandom >"www/v2/bench/blobs/$digest.$size"; done
printf '#!/bin/sh\necho %s\n' "'{\"Secret\": \"bench:bench\"}'" >bin/zolva-credential-oci
chmod 700 bin/zolva-credential-oci
python3 - "$tmp" >port <<'PY' &
import http.server, ssl, sys, os
os.chdir(sys.argv[1] + "/www")
class H(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def translate_path(self, path):
        # /v2/bench/blobs/<digest> serves the file of the size asked in the query
        p, _, q = path.partition("?")
        return os.getcwd() + p + "." + (q.split("=")[-1] or "64")
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1] + "/srv.pem", sys.argv[1] + "/srv.key")
s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
PY
server=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.05; done
port=$(cat port)
printf '%-8s %-14s %10s %10s %14s\n' MiB path seconds "CPU s" "peak RSS MiB"
uptime
for size in 64 "$mib"; do
  url="/v2/bench/blobs/$digest?s=$size"
  /usr/bin/time -f '%e %U %S %M' -o curl.time curl -s --cacert ca.pem --connect-to "$host:443:127.0.0.1:$port" \
    -o /dev/null "https://$host$url"
  read -r secs usr sys kib <curl.time
  printf '%-8s %-14s %10s %10.2f %14d\n' "$size" curl "$secs" "$(awk "BEGIN { print $usr + $sys }")" $((kib / 1024))
  PATH="$tmp/bin:$PATH" /usr/bin/time -f '%U %S' -o probe.time "$probe" --repository https://github.com/acme/app --endpoint "$host" --answers y \
    --ca ca.pem --connect-to "$host:443:127.0.0.1:$port" --approvals "$tmp/approvals.json" --log "$tmp/forward.log" \
    --run "curl -s -o /dev/null 'http://'\$FORWARD_REGISTRY'$url'" >probe.json
  python3 - "$size" probe.json probe.time <<'PY'
import json, sys
out = json.load(open(sys.argv[2]))
cpu = sum(float(x) for x in open(sys.argv[3]).read().split())
run = out["runs"][0]
assert run["status"] == 0, run
print(f"{sys.argv[1]:<8} {'forward-probe':<14} {run['seconds']:>10.2f} {cpu:>10.2f} {out['peak_rss_kib'] // 1024:>14d}")
PY
done
