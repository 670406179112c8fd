#!/usr/bin/env bash
# The checks walk of a v1-layout checkout (whose walk searches every
# folder) with an untracked tree in it, deep and wide, at n and 4n, beside
# `git status -uall` of the same tree: a chain of 300 and of 1,200 nested
# folders, and 1,000 and 4,000 folders of five files side by side. Median
# wall time of N warm runs, and the walk's multiple of git status.
# ZOLVA_PREV names another build of the program to time beside.
# Usage: bench/checks/untracked.sh [runs] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/bench/checks/timing.sh"
prev="${ZOLVA_PREV:-}"

make_tree() {  # $1: root, $2: deep or wide, $3: its size
  python3 - "$@" <<'EOF'
import os, sys
root, shape, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(os.path.join(root, ".zolvane"))
open(os.path.join(root, ".zolvane", "ci.yaml"), "w").write("version: 1\nenvironment: {}\nchecks:\n  t: {cmd: [make]}\n")
if shape == "deep":
    # One folder in the next, made from the one above: names of one letter,
    # so the deepest path stays within PATH_MAX.
    os.makedirs(os.path.join(root, "untracked"))
    at = os.open(os.path.join(root, "untracked"), os.O_RDONLY)
    for _ in range(n):
        os.mkdir("d", dir_fd=at)
        below = os.open("d", os.O_RDONLY, dir_fd=at)
        os.close(at)
        at = below
    os.close(os.open("f", os.O_WRONLY | os.O_CREAT, dir_fd=at))
    os.close(at)
else:
    for d in range(n):
        folder = os.path.join(root, "untracked", "d%05d" % d)
        os.makedirs(folder)
        for f in range(5):
            open(os.path.join(folder, "f%d" % f), "w").close()
EOF
  git -C "$1" init -q
  git -C "$1" add .zolvane
  git -C "$1" -c user.name=bench -c user.email=bench@example.test commit -qm configuration
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $(date -u +%FT%TZ); $(git --version)"
printf '%-40s %12s %12s %8s %14s\n' "untracked tree" "zolva ms" "git status" "multiple" "previous ms"
for case in "deep 300" "deep 1200" "wide 1000" "wide 4000"; do
  set -- $case
  root="$work/$1-$2"
  make_tree "$root" "$1" "$2"
  ours=$(median_ms "$bin" checks validate "$root")
  status=$(median_ms git -C "$root" status --porcelain -uall)
  before="-"
  [ -n "$prev" ] && before=$(median_ms "$prev" checks validate "$root")
  label="$([ "$1" = deep ] && echo "a chain of $2 folders" || echo "$2 folders of 5 files")"
  printf '%-40s %12s %12s %8s %14s\n' "$label" "$ours" "$status" \
    "$(awk -v a="$ours" -v b="$status" 'BEGIN { printf("%.1f", (b > 0) ? a / b : 0) }')" "$before"
done
