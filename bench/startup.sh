#!/usr/bin/env bash
# Start-up cost of the program as a whole: the median wall time, the peak
# resident memory, the page faults and the shared objects loaded of
# `zolva --help`, `zolva version` and a help with required capabilities
# over N runs, beside `gh --version` (a Go command-line client of the same
# kind, installed from Debian when missing) and /bin/true, and whether the
# targets are met: each of `--help` and `version` at most 0.10 of
# `gh --version`, and at most 12 MiB at its peak.
# Usage: bench/startup.sh [runs] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="${ZOLVA_BIN:-$here/build/zolva}"
runs="${1:-200}"
# shellcheck source=bench/process_costs.sh
. "$here/bench/process_costs.sh"

if ! command -v gh >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -qq gh >/dev/null 2>&1 || echo "startup.sh: gh could not be installed; it is left out" >&2
fi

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

declare -A peak
row() {  # label, command...
  local label=$1
  shift
  peak[$label]=$(peak_kib "$@")
  printf '%-18s %8s us %8s KiB %6s faults  shared objects: %s\n' "$label" "$(median_us "$@")" "${peak[$label]}" \
    "$(median_faults "$@")" "$(shared_objects "$@")"
}

[ -x /usr/bin/time ] || echo "startup.sh: /usr/bin/time is missing (apt-get install time): no peak memory" >&2
base=$(median_us /bin/true)
printf '%-18s %8s us\n' "/bin/true" "$base"
row "zolva --help" "$bin" --help
row "zolva version" "$bin" version
# A help that reads the API definitions for its "Required Capabilities".
row "iam org create -h" "$bin" iam organizations create --help
# Timed again side by side with the peer, so that both see the same load.
help=$(median_us "$bin" --help)
version=$(median_us "$bin" version)
if command -v gh >/dev/null; then
  gh=$(median_us gh --version)
  row "gh --version" gh --version
  awk -v g="$gh" -v h="$help" -v v="$version" \
    'BEGIN {printf "against gh --version: --help %.2f   version %.2f (target at most 0.10)\n", h/g, v/g}'
  limit=$(awk -v g="$gh" 'BEGIN {print g * 0.10}')
  echo "target --help at most 0.10 of gh --version: $(verdict "$help" "$limit")"
  echo "target version at most 0.10 of gh --version: $(verdict "$version" "$limit")"
fi
for label in "zolva --help" "zolva version"; do
  echo "target $label peak at most 12 MiB: $(verdict "${peak[$label]/\?/999999}" 12288)"
done
awk -v b="$base" -v h="$help" -v v="$version" 'BEGIN {printf "against /bin/true: --help %.1f   version %.1f\n", h/b, v/b}'
