#!/usr/bin/env bash
# Scan cost of image discovery: generates a project tree of Y YAML files,
# D Dockerfiles and S scripts (default 5000, 1000, 500) in a temporary
# folder, then times `discover-probe scan` beside
# grep -rEn '^(FROM|[[:space:]]*image:)' over the same tree, with wall time
# and peak memory from /usr/bin/time. The tree is removed afterwards.
# Usage: bench/images/discover_scan.sh [yaml] [dockerfiles] [scripts]
# (build first: ./scripts/build.sh discover-probe)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
probe="$build/tests/images/discover_probe/discover-probe"
yaml="${1:-5000}"
dockerfiles="${2:-1000}"
scripts="${3:-500}"

tree=$(mktemp -d)
trap 'rm -rf "$tree" "$tree.time" "$tree.out"' EXIT
for ((i = 0; i < yaml; i++)); do
  d="$tree/k8s/svc$((i / 100))"
  ((i % 100 == 0)) && mkdir -p "$d"
  printf 'apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: app%d\nspec:\n  template:\n    spec:\n      containers:\n        - name: web\n          image: nginx:1.%d\n        - name: side\n          image:\n            repository: redis\n            tag: "7.%d"\n' "$i" "$((i % 30))" "$((i % 5))" >"$d/deploy$i.yaml"
done
for ((i = 0; i < dockerfiles; i++)); do
  d="$tree/images/app$i"
  mkdir -p "$d"
  printf 'ARG BASE=python\nARG TAG=3.%d\nFROM ${BASE}:${TAG} AS build\nRUN apt-get update && apt-get install -y gcc\nFROM gcr.io/distroless/python3-debian12\nCOPY --from=build /app /app\nCMD ["/app"]\n' "$((i % 13))" >"$d/Dockerfile"
done
mkdir -p "$tree/scripts"
for ((i = 0; i < scripts; i++)); do
  printf '#!/bin/sh\nset -e\nIMAGE="${IMAGE:-alpine:3.%d}"\ndocker run --rm "$IMAGE" true\ndocker pull ${REGISTRY}/app:1.0\n' "$((i % 20))" >"$tree/scripts/run$i.sh"
done
echo "tree: $yaml YAML files, $dockerfiles Dockerfiles, $scripts scripts ($(du -sm "$tree" | cut -f1) MB)"

measure() {
  local label=$1
  shift
  # Output to a file: GNU grep stops at its first match when writing to /dev/null.
  /usr/bin/time -o "$tree.time" -f '%e %M' "$@" >"$tree.out" 2>&1 || true
  read -r wall rss <"$tree.time"
  echo "$label: wall $wall s, peak RSS $rss KiB"
}
# A first pass warms the page cache for both.
grep -rEn '^(FROM|[[:space:]]*image:)' "$tree" >/dev/null || true
measure "discover-probe scan" "$probe" scan "$tree"
measure "grep -rEn" grep -rEn '^(FROM|[[:space:]]*image:)' "$tree"
echo "references: $("$probe" scan "$tree" 2>/dev/null | wc -l), grep lines: $(grep -rEn '^(FROM|[[:space:]]*image:)' "$tree" | wc -l)"
