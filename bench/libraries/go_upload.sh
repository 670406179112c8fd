#!/usr/bin/env bash
# Times `zolva libraries go upload --dry-run` (walk, checks, module zip and
# go.sum hash) on a generated module tree beside Debian's `zip -qr` of the
# same tree. FILES and MB size the tree (default 20,000 files, 200 MB).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
zolva=${ZOLVA:-$here/build/zolva}
files=${FILES:-20000}
mb=${MB:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src"
printf 'module example.com/bench\n\ngo 1.19\n' > "$src/go.mod"
python3 - "$src" "$files" "$mb" <<'PY'
import os, random, sys
src, files, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = mb * 1024 * 1024 // files
rnd = random.Random(1)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(4000)]
for i in range(files):
    d = os.path.join(src, "pkg%03d" % (i % 400))
    os.makedirs(d, exist_ok=True)
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words) + b" "
        if rnd.random() < 0.02:
            out += os.urandom(64)
    with open(os.path.join(d, "f%05d.go" % i), "wb") as f:
        f.write(out[:size])
PY
sync
echo "tree: $files files, $(du -sm "$src" | cut -f1) MB"
t0=$(date +%s.%N)
TMPDIR=$work "$zolva" libraries go upload --module-path example.com/bench --version v1.0.0 --source "$src" \
  --dry-run -o json > "$work/zolva.json"
t1=$(date +%s.%N)
(cd "$src" && zip -qr "$work/tree.zip" .)
t2=$(date +%s.%N)
echo "zolva go upload --dry-run: $(echo "$t1 - $t0" | bc) s ($(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["zip_bytes"])' "$work/zolva.json") bytes)"
echo "zip -qr:                   $(echo "$t2 - $t1" | bc) s ($(stat -c %s "$work/tree.zip") bytes)"
