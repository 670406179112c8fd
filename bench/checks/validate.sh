#!/usr/bin/env bash
# `checks validate` on a large checkout: 200,000 files, 100 check files,
# timed warm (median of N runs) in the directory layout and in the v1 layout
# (which searches every folder for sub-tree .zolvane/ directories), beside
# `checks explain` of the same tree and python3 loading the same 100 files
# with its YAML module.
# Usage: bench/checks/validate.sh [runs] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/bench/checks/timing.sh"

check_file() {  # a check file of five checks
  local n=$1
  printf 'version: 1\nchecks:\n'
  for c in 1 2 3 4 5; do
    printf '  c%s:\n    cmd: go test ./pkg%s/...\n    when: {changed: ["pkg%s/**"]}\n    timeout: 15m\n' "$c" "$n" "$n"
    printf '    foreach: [{name: linux, vars: {GOOS: linux}}, {name: darwin, vars: {GOOS: darwin}}]\n'
  done
}

make_tree() {  # $1: root; 1,999 folders of 100 files beside the configuration
  local root=$1
  mkdir -p "$root"
  (cd "$root" && git init -q && for d in $(seq 1 1999); do
    mkdir -p "src/d$d" && (cd "src/d$d" && touch $(seq -f 'f%g.go' 1 100))
  done)
}

dir="$work/dir"
make_tree "$dir"
mkdir -p "$dir/.zolvane/ci/env"
printf 'version: 1\nenvironment: {packages: [go]}\n' > "$dir/.zolvane/ci/env/default.yaml"
for n in $(seq 1 100); do check_file "$n" > "$dir/.zolvane/ci/w$n.yaml"; done

v1="$work/v1"
make_tree "$v1"
mkdir -p "$v1/.zolvane"
printf 'version: 1\nenvironment: {packages: [go]}\n' > "$v1/.zolvane/ci.yaml"
for n in $(seq 1 99); do
  mkdir -p "$v1/src/d$n/.zolvane"
  { printf 'version: 1\nenvironment: {packages: [go]}\n'; check_file "$n" | sed 1d; } > "$v1/src/d$n/.zolvane/e$n.yaml"
done
echo "files: $(find "$dir" -type f | wc -l) (directory layout), $(find "$v1" -type f | wc -l) (v1 layout)"

printf '%-40s %8s ms\n' "zolva checks validate (directory)" "$(median_ms "$bin" checks validate "$dir")"
printf '%-40s %8s ms\n' "zolva checks validate (v1)" "$(median_ms "$bin" checks validate "$v1")"
printf '%-40s %8s ms\n' "zolva checks explain (directory)" "$(median_ms "$bin" checks explain "$dir")"
if python3 -c 'import yaml' 2>/dev/null; then
  printf '%-40s %8s ms\n' "python3 yaml.safe_load of 100 files" \
    "$(median_ms python3 -c 'import glob, yaml
for p in sorted(glob.glob("'"$dir"'/.zolvane/ci/*.yaml")): yaml.safe_load(open(p))')"
else
  echo "python3 has no yaml module (apt-get install python3-yaml); its line is left out"
fi
