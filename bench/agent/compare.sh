#!/usr/bin/env bash
# The agent's build capture of a fake CLI's 50 MB in 1 M lines beside the
# same output piped to `wc -l`, and the SBOM of a generated image tarball
# (default 1 GiB) beside `bsdtar -tf` of its layers.
#   bench/agent/compare.sh [build-dir] [image-MiB]
set -eu
build=$(realpath "${1:-build}")
mib=${2:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1 M lines of 49 characters and a line break: 50 MB.
cat > "$work/docker" <<'SH'
#!/bin/sh
cat > /dev/null
iid=""; prev=""
for a in "$@"; do [ "$prev" = "--iidfile" ] && [ -z "$iid" ] && iid="$a"; prev="$a"; done
yes 'step 1/1 : RUN something that prints a lot ......' | head -n 1000000
echo sha256:bench > "$iid"
SH
chmod +x "$work/docker"
echo "== build capture"
ZOLVANE_TARPEN_CONTAINER_CLI="$work/docker" "$build/bench/agent/agent_build_capture"
start=$(date +%s.%N)
yes 'step 1/1 : RUN something that prints a lot ......' | head -n 1000000 | wc -l
end=$(date +%s.%N)
echo "wc -l: $(echo "$end - $start" | bc) s"

echo "== SBOM of a ${mib} MiB image"
python3 - "$work" "$mib" <<'PY'
import hashlib, io, json, os, sys, tarfile
work, mib = sys.argv[1], int(sys.argv[2])
layers = []
per_layer = (mib << 20) // 4
for n in range(4):
    path = os.path.join(work, f"layer{n}.tar")
    with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as t:
        if n == 0:
            apk = "".join(f"P:pkg{i}\nV:1.{i}-r0\nA:x86_64\n\n" for i in range(2000)).encode()
            info = tarfile.TarInfo("lib/apk/db/installed"); info.size = len(apk); t.addfile(info, io.BytesIO(apk))
        size, i = 0, 0
        blob = os.urandom(1 << 20)
        while size < per_layer:
            data = blob[: (64 << 10) if i % 10 else (1 << 20)]
            info = tarfile.TarInfo(f"usr/share/l{n}/d{i // 100}/f{i}.so.1"); info.size = len(data)
            t.addfile(info, io.BytesIO(data)); size += len(data); i += 1
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""): h.update(chunk)
    layers.append((path, h.hexdigest()))
cfg = json.dumps({"architecture": "amd64", "os": "linux",
                  "rootfs": {"type": "layers", "diff_ids": ["sha256:" + d for _, d in layers]}}).encode()
with tarfile.open(os.path.join(work, "image.tar"), "w") as t:
    for path, d in layers:
        t.add(path, arcname=f"{d}/layer.tar")
    info = tarfile.TarInfo("config.json"); info.size = len(cfg); t.addfile(info, io.BytesIO(cfg))
    man = json.dumps([{"Config": "config.json", "RepoTags": ["bench:1"],
                       "Layers": [f"{d}/layer.tar" for _, d in layers]}]).encode()
    info = tarfile.TarInfo("manifest.json"); info.size = len(man); t.addfile(info, io.BytesIO(man))
PY
ls -l "$work/image.tar"
"$build/bench/agent/agent_sbom_tarball" "$work/image.tar"
start=$(date +%s.%N)
for l in "$work"/layer*.tar; do bsdtar -tf "$l"; done | wc -l
end=$(date +%s.%N)
echo "bsdtar -tf (layers): $(echo "$end - $start" | bc) s"
start=$(date +%s.%N)
bsdtar -tf "$work/image.tar" > /dev/null
end=$(date +%s.%N)
echo "bsdtar -tf (image): $(echo "$end - $start" | bc) s"
