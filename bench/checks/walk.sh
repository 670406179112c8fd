#!/usr/bin/env bash
# The walk of the checks configuration over a large checkout: 19,530 folders
# six deep and 89,840 files, once in the v1 layout (.zolvane/ci.yaml, whose
# walk searches every folder for sub-tree .zolvane/ directories) and once in
# the directory layout (.zolvane/ci/, whose walk reads only .zolvane/); then
# the v1 layout with every file committed, beside git status.
# For each, `zolva checks validate` is counted under strace (openat calls of
# the zolva process itself; git's children are not traced) and timed warm:
# the median wall time of N runs and the CPU time of one.
# Usage: bench/checks/walk.sh [runs] (build first: ./scripts/build.sh; needs strace)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/bench/checks/timing.sh"
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }

make_tree() {  # $1: root; five folders per level, six levels; 5 files per leaf, 3 per other folder
  python3 - "$1" <<'EOF'
import os, sys
root = sys.argv[1]
def fill(path, depth):
    os.makedirs(path, exist_ok=True)
    for f in range(5 if depth == 6 else 3):
        open(os.path.join(path, f"f{f}.go"), "w").close()
    if depth < 6:
        for d in range(5):
            fill(os.path.join(path, f"d{d}"), depth + 1)
for d in range(5):
    fill(os.path.join(root, f"d{d}"), 1)
EOF
  git -C "$1" init -q
}

env_file='version: 1\nenvironment: {packages: [go]}\n'
check='  c%s:\n    cmd: [go, test, ./...]\n'

v1="$work/v1"
make_tree "$v1"
mkdir -p "$v1/.zolvane"
printf "$env_file" > "$v1/.zolvane/ci.yaml"
for n in 0 1 2 3 4; do  # sub-tree files a few folders down
  mkdir -p "$v1/d$n/d0/.zolvane"
  { printf "$env_file"; printf 'checks:\n'; printf "$check" "$n"; } > "$v1/d$n/d0/.zolvane/t$n.yaml"
done

dir="$work/dir"
make_tree "$dir"
mkdir -p "$dir/.zolvane/ci/env"
printf "$env_file" > "$dir/.zolvane/ci/env/default.yaml"
{ printf 'version: 1\nchecks:\n'; for n in 0 1 2 3 4; do printf "$check" "$n"; done; } > "$dir/.zolvane/ci/t.yaml"

folders=$(find "$v1" -path "$v1/.git" -prune -o -type d -print | wc -l)
echo "tree: $folders folders, $(find "$v1" -path "$v1/.git" -prune -o -type f -print | wc -l) files (v1 layout)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $(date -u +%FT%TZ)"

opens() {  # openat calls of one run, the zolva process only
  strace -qq -c -e trace=openat -o "$work/strace" "$@" >/dev/null 2>&1 || true
  awk '$NF == "openat" {print $4}' "$work/strace"
}
cpu_ms() {  # user + system time of one run
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>&1 || true; } 2>&1 | awk '{printf "%d\n", ($1 + $2) * 1000}'
}

printf '%-26s %8s %12s %8s %8s\n' layout openat "per folder" "wall ms" "cpu ms"
row() {  # label, root
  local n
  n=$(opens "$bin" checks validate "$2")
  printf '%-26s %8s %12s %8s %8s\n' "$1" "$n" "$(awk -v n="$n" -v f="$folders" 'BEGIN {printf "%.2f", n / f}')" \
    "$(median_ms "$bin" checks validate "$2")" "$(cpu_ms "$bin" checks validate "$2")"
}
for layout in v1 dir; do
  row "checks validate ($layout)" "${!layout}"
done
# Every file committed: git's own walk (git status) now reads every folder
# too, and git is asked about paths beside an index of 89,840 entries.
git -C "$v1" add -A
git -C "$v1" -c user.name=bench -c user.email=bench@example.test commit -qm tree
row "checks validate (v1, all committed)" "$v1"
printf '%-26s %8s %12s %8s %8s\n' "git status (all committed)" - - "$(median_ms git -C "$v1" status --porcelain)" \
  "$(cpu_ms git -C "$v1" status --porcelain)"
