#!/usr/bin/env bash
# The checks walk under a large committed .gitignore: 40,000 patterns over
# 10,000 untracked files in 100 folders, in the v1 layout (whose walk
# searches every folder) and in the directory layout, beside `git status`
# and `git ls-files --others --exclude-standard` of the same tree; and a
# checkout under GitHub's stock Python .gitignore. Median wall time of N
# warm runs. ZOLVA_PREV names another build of the program to time beside.
# Usage: bench/checks/ignores.sh [runs] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/bench/checks/timing.sh"
prev="${ZOLVA_PREV:-}"

make_tree() {  # $1: root, $2: the layout (v1 or dir)
  python3 - "$1" "$2" <<'EOF'
import os, sys
root, layout = sys.argv[1], sys.argv[2]
os.makedirs(root)
with open(os.path.join(root, ".gitignore"), "w") as f:
    for i in range(40000):
        f.write("generated-%05d-*.log\n" % i)
for d in range(100):
    os.makedirs(os.path.join(root, "data", "d%02d" % d))
    for i in range(100):
        open(os.path.join(root, "data", "d%02d" % d, "f%03d.txt" % i), "w").close()
if layout == "v1":
    os.makedirs(os.path.join(root, ".zolvane"))
    open(os.path.join(root, ".zolvane", "ci.yaml"), "w").write(
        "version: 1\nenvironment: {}\nchecks:\n  t: {cmd: [make]}\n")
else:
    os.makedirs(os.path.join(root, ".zolvane", "ci", "env"))
    open(os.path.join(root, ".zolvane", "ci", "env", "default.yaml"), "w").write("version: 1\nenvironment: {}\n")
    open(os.path.join(root, ".zolvane", "ci", "t.yaml"), "w").write("version: 1\nchecks:\n  t: {cmd: [make]}\n")
EOF
  git -C "$1" init -q
  git -C "$1" add .gitignore
  git -C "$1" -c user.name=bench -c user.email=bench@example.test commit -qm ignores
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $(date -u +%FT%TZ); $(git --version)"
printf '%-52s %10s\n' "40,000 patterns, 10,000 untracked files" "wall ms"
for layout in v1 dir; do
  root="$work/$layout"
  make_tree "$root" "$layout"
  printf '%-52s %10s\n' "zolva checks validate ($layout)" "$(median_ms "$bin" checks validate "$root")"
  [ -n "$prev" ] && printf '%-52s %10s\n' "previous zolva checks validate ($layout)" \
    "$(median_ms "$prev" checks validate "$root")"
done
printf '%-52s %10s\n' "git status" "$(median_ms git -C "$work/v1" status --porcelain)"
printf '%-52s %10s\n' "git ls-files --others --exclude-standard" \
  "$(median_ms git -C "$work/v1" ls-files -z --others --exclude-standard)"

py="$work/py"
mkdir -p "$py/.zolvane/ci/env"
cp "$here/tests/checks/authored/testdata/gitignore/python.gitignore" "$py/.gitignore"
git -C "$py" init -q
printf 'version: 1\nenvironment: {}\n' > "$py/.zolvane/ci/env/default.yaml"
printf 'version: 1\nchecks:\n  test: {cmd: [pytest]}\n' > "$py/.zolvane/ci/main.yaml"
printf '%-52s %10s\n' "stock Python .gitignore: zolva checks validate" "$(median_ms "$bin" checks validate "$py")"
[ -n "$prev" ] && printf '%-52s %10s\n' "stock Python .gitignore: previous zolva" "$(median_ms "$prev" checks validate "$py")"
printf '%-52s %10s\n' "stock Python .gitignore: git status" "$(median_ms git -C "$py" status --porcelain)"
