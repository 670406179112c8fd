#!/usr/bin/env bash
# A generated layer (default 2 GiB in 100,000 files) unpacked by the layer
# extractor, GNU tar and bsdtar, each into a fresh folder after a sync, one
# run each; then a saved image of that layer verified whole, with its time
# and peak disk use.
#   bench/verify/layer_extract.sh [build-dir] [MiB] [files]
set -eu
build=$(realpath "${1:-build}")
mib=${2:-2048}
files=${3:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/layer-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work/layer.tar" "$mib" "$files" <<'PY'
import os, sys, tarfile, io
path, mib, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = mib * 1048576 // files
block = os.urandom(size)
with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as t:
    for i in range(files):
        ti = tarfile.TarInfo(f"usr/lib/d{i // 1000:03}/f{i:06}.bin")
        ti.size = size
        t.addfile(ti, io.BytesIO(block))
PY
run() {
  local name=$1; shift
  rm -rf "$work/out"; mkdir "$work/out"; sync
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$name: $(echo "$end - $start" | bc) s"
}
run "tar -xf" tar -xf "$work/layer.tar" -C "$work/out"
run "bsdtar -xf" bsdtar -xf "$work/layer.tar" -C "$work/out"
run "layer_extract" "$build/bench/verify/layer_extract" "$work/layer.tar" "$work/out"
rm -rf "$work/out"
python3 - "$work/layer.tar" "$work/img.tar" <<'PY'
import hashlib, json, sys, tarfile
layer, out = sys.argv[1], sys.argv[2]
h = hashlib.sha256()
with open(layer, "rb") as f:
    for chunk in iter(lambda: f.read(1 << 20), b""):
        h.update(chunk)
digest = h.hexdigest()
config = json.dumps({"architecture": "amd64", "os": "linux", "rootfs": {"type": "layers", "diff_ids": ["sha256:" + digest]}}).encode()
cname = hashlib.sha256(config).hexdigest() + ".json"
manifest = json.dumps([{"Config": cname, "RepoTags": ["bench:1"], "Layers": [digest + "/layer.tar"]}]).encode()
import io
with tarfile.open(out, "w") as t:
    for name, data in ((cname, config), ("manifest.json", manifest)):
        ti = tarfile.TarInfo(name); ti.size = len(data); t.addfile(ti, io.BytesIO(data))
    t.add(layer, arcname=digest + "/layer.tar")
PY
rm -f "$work/layer.tar"
mkdir -p "$work/tmp"
"$build/bench/verify/layer_extract" --image "$work/img.tar" "$work/tmp"
