#!/bin/sh
# The streaming file hasher beside sha256sum/sha512sum, in one run:
#   1 GiB with SHA-256 and SHA-512 on one core, then 8 files (128 MiB each)
#   on 8 threads beside 8 parallel sha256sum.
# Usage: bench/verify/hash.sh [BUILD_DIR]   (default: build)
set -eu
build=${1:-build}
bin=$build/bench/verify/hash_files
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/zolva-hash-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
head -c 1073741824 /dev/urandom > "$dir/big"
for i in 1 2 3 4 5 6 7 8; do head -c 134217728 /dev/urandom > "$dir/part$i"; done
cat "$dir"/* > /dev/null   # warm the page cache

seconds() { # command... -> elapsed seconds
  start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
report() { printf '%-34s %6.2f s\n' "$1" "$2"; }

for algo in sha256 sha512; do
  ours=$(seconds "$bin" "$algo" "$dir/big")
  theirs=$(seconds "${algo}sum" "$dir/big")
  report "hash_files $algo 1 GiB" "$ours"
  report "${algo}sum 1 GiB" "$theirs"
  printf '  ratio (theirs/ours): %.2f\n' "$(echo "$theirs / $ours" | bc -l)"
done
one=$(seconds "$bin" sha256 "$dir/part1")
ours=$(seconds "$bin" sha256 "$dir"/part*)
theirs=$(seconds sh -c "for f in $dir/part*; do sha256sum \$f & done; wait")
report "hash_files sha256 1 x 128 MiB" "$one"
report "hash_files sha256 8 x 128 MiB" "$ours"
report "8 parallel sha256sum" "$theirs"
printf '  speed-up on 8 threads: %.2f\n' "$(echo "8 * $one / $ours" | bc -l)"
