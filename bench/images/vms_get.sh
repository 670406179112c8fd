#!/usr/bin/env bash
# Times `zolva vms get -x` of a mostly-zero disk image (default 2 GiB)
# from a loopback registry beside `curl | tar -xzS` on the same layer, and
# shows the blocks each leaves allocated.
#   bench/images/vms_get.sh [build-dir] [size-in-MiB]
set -euo pipefail
build=${1:-build}
mib=${2:-2048}
zolva=$(realpath "$build/zolva")
work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT

# The layer: a gzip tar of one sparse disk image with a few data blocks.
python3 - "$work" "$mib" <<'PY'
import gzip, hashlib, json, os, sys, tarfile
work, mib = sys.argv[1], int(sys.argv[2])
disk = os.path.join(work, "disk.img")
with open(disk, "wb") as f:
    f.truncate(mib << 20)
    for off in range(0, mib << 20, 256 << 20):
        f.seek(off); f.write(os.urandom(1 << 20))
layer = os.path.join(work, "layer.tar.gz")
with gzip.open(layer, "wb", compresslevel=1) as g, tarfile.open(fileobj=g, mode="w|") as t:
    t.add(disk, arcname="disk.img")
os.remove(disk)
def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""): h.update(chunk)
    return "sha256:" + h.hexdigest()
blobs = {digest(layer): layer}
def blob(data):
    d = "sha256:" + hashlib.sha256(data).hexdigest()
    p = os.path.join(work, d.replace(":", "_")); open(p, "wb").write(data); blobs[d] = p
    return d, len(data)
cfg = blob(b"{}")
ld = next(iter(blobs))
man = json.dumps({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json",
                  "config": {"mediaType": "application/vnd.oci.empty.v1+json", "digest": cfg[0], "size": cfg[1]},
                  "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar+gzip", "digest": ld,
                              "size": os.path.getsize(layer)}]}).encode()
md = "sha256:" + hashlib.sha256(man).hexdigest()
idx = json.dumps({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json",
                  "manifests": [{"mediaType": "application/vnd.oci.image.manifest.v1+json", "digest": md,
                                 "size": len(man), "annotations": {"org.zolvane.vm.artifact.type": "disk"}}]}).encode()
manifests = {md: ("application/vnd.oci.image.manifest.v1+json", man),
             "latest": ("application/vnd.oci.image.index.v1+json", idx)}
manifests["sha256:" + hashlib.sha256(idx).hexdigest()] = manifests["latest"]
json.dump({"blobs": blobs, "layer": ld,
           "manifests": {k: [t, v.decode()] for k, (t, v) in manifests.items()}}, open(os.path.join(work, "state.json"), "w"))
PY

cat > "$work/registry.py" <<'PY'
import json, os, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
state = json.load(open(sys.argv[1]))
class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def send(self, code, ctype, body=None, path=None):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if body is not None else os.path.getsize(path)))
        self.end_headers()
        if self.command == "HEAD": return
        if body is not None: self.wfile.write(body); return
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""): self.wfile.write(chunk)
    def do_GET(self):
        parts = self.path.split("?")[0].split("/")
        if self.path.rstrip("/") == "/v2": return self.send(200, "application/json", b"{}")
        if "manifests" in parts and parts[-1] in state["manifests"]:
            t, v = state["manifests"][parts[-1]]; return self.send(200, t, v.encode())
        if "blobs" in parts and parts[-1] in state["blobs"]:
            return self.send(200, "application/octet-stream", path=state["blobs"][parts[-1]])
        self.send(404, "application/json", b'{"errors":[{"code":"NOT_FOUND"}]}')
    do_HEAD = do_GET
s = ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
PY
python3 "$work/registry.py" "$work/state.json" > "$work/port" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
layer=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["layer"])' "$work/state.json")

# A home of its own with a cached (unsigned) platform token.
aud="https://aud.bench"
exp=$(( $(date +%s) + 3600 ))
payload=$(printf '{"aud":"%s","sub":"bench","exp":%d}' "$aud" "$exp" | base64 -w0 | tr '+/' '-_' | tr -d '=')
mkdir -p "$work/home" "$work/cache/zolvane/https---aud.bench" "$work/z" "$work/t"
printf 'e30.%s.unsigned' "$payload" > "$work/cache/zolvane/https---aud.bench/oidc-token"
chmod 600 "$work/cache/zolvane/https---aud.bench/oidc-token"

blocks() { du -k --apparent-size "$1" | cut -f1; du -k "$1" | cut -f1; }
now() { date +%s.%N; }

t0=$(now)
(cd "$work/z" && HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/home/.config" \
  "$zolva" --api http://127.0.0.1:1 --audience "$aud" --registry "https://127.0.0.1:$port" \
  vms get acme/vm1:latest disk -x 2>/dev/null)
t1=$(now)
(cd "$work/t" && curl -s "http://127.0.0.1:$port/v2/acme/vm1/blobs/$layer" | tar -xzS)
t2=$(now)

read -r za zk < <(blocks "$work/z/disk.img" | paste -sd' ')
read -r ta tk < <(blocks "$work/t/disk.img" | paste -sd' ')
printf '%-22s %9s %14s %14s\n' "" "seconds" "apparent KiB" "allocated KiB"
printf '%-22s %9.2f %14s %14s\n' "zolva vms get -x" "$(echo "$t1 - $t0" | bc)" "$za" "$zk"
printf '%-22s %9.2f %14s %14s\n' "curl | tar -xzS" "$(echo "$t2 - $t1" | bc)" "$ta" "$tk"
cmp -s "$work/z/disk.img" "$work/t/disk.img" && echo "contents identical" || echo "CONTENTS DIFFER"
