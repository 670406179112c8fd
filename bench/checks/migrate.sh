#!/usr/bin/env bash
# `checks migrate --dry -o json` on each workflow modelled on a public
# project (tests/checks/migrator/testdata/real), one checkout per workflow
# with a go.mod, a pyproject.toml and a package.json for its version files,
# timed warm (median of N runs), beside python3 loading the same file with
# its YAML module.
# Usage: bench/checks/migrate.sh [runs] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/bench/checks/timing.sh"
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=b GIT_COMMITTER_NAME=b GIT_AUTHOR_EMAIL=b@example.test \
  GIT_COMMITTER_EMAIL=b@example.test

have_yaml=1
python3 -c 'import yaml' 2>/dev/null || have_yaml=0
printf '%-14s %6s %8s %14s\n' workflow bytes "zolva ms" "python3 yaml ms"
for wf in "$here"/tests/checks/migrator/testdata/real/*.yml; do
  name=$(basename "$wf" .yml)
  repo="$work/$name"
  mkdir -p "$repo/.github/workflows"
  cp "$wf" "$repo/.github/workflows/"
  printf 'module example.com/x\n\ngo 1.22\n' > "$repo/go.mod"
  printf '[project]\nrequires-python = ">=3.9"\n' > "$repo/pyproject.toml"
  printf '{"engines": {"node": "20"}}\n' > "$repo/package.json"
  (cd "$repo" && git init -q && git remote add origin "https://github.com/bench/$name" && git add -A &&
    git commit -qm bench)
  zolva_ms=$(cd "$repo" && median_ms "$bin" checks migrate --dry -o json)
  py_ms="-"
  if [ "$have_yaml" = 1 ]; then
    py_ms=$(median_ms python3 -c 'import sys, yaml; yaml.safe_load(open(sys.argv[1]))' "$wf")
  fi
  printf '%-14s %6s %8s %14s\n' "$name" "$(wc -c < "$wf")" "$zolva_ms" "$py_ms"
done
[ "$have_yaml" = 1 ] || echo "python3 has no yaml module (apt-get install python3-yaml); its column is left out"
