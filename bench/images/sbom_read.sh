#!/bin/sh
# Times the SPDX reader on a generated ~30 MB document (60,000 packages)
# beside jq counting the same purl references, then the package diff of two
# 20,000-package documents. Run from the repository after a build.
set -eu
build=${ZOLVA_BUILD_DIR:-build}
bench="$build/bench/images/images_sbom_bench"
file=$(mktemp /tmp/sbom-bench-XXXXXX.json)
trap 'rm -f "$file"' EXIT
"$bench" generate "$file" 60000
echo "document: $(du -m "$file" | cut -f1) MB"
"$bench" read "$file"
start=$(date +%s%N)
count=$(/usr/bin/time -f "jq peak RSS %M KiB" jq '[.packages[].externalRefs[]? | select(.referenceType=="purl")] | length' "$file")
end=$(date +%s%N)
echo "jq: $count purl references in $(( (end - start) / 1000000 )) ms"
"$bench" diff 20000
