#!/usr/bin/env bash
# Start-up cost of the program as a whole: the median wall time of
# `zolva --help` and `zolva version` over N runs, against /bin/true.
# Usage: bench/startup.sh [runs] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="${ZOLVA_BIN:-$here/build/zolva}"
runs="${1:-200}"

median_us() {  # median of N runs of the given command, in microseconds
  local samples=()
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1 || true
    t1=${EPOCHREALTIME/./}
    samples+=($((t1 - t0)))
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

base=$(median_us /bin/true)
help=$(median_us "$bin" --help)
version=$(median_us "$bin" version)
printf '%-16s %8s us\n' "/bin/true" "$base" "zolva --help" "$help" "zolva version" "$version"
awk -v b="$base" -v h="$help" -v v="$version" 'BEGIN {printf "ratio --help/true: %.1f   version/true: %.1f\n", h/b, v/b}'
