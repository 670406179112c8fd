# Sourced by the checks benchmarks right after they set $here (the
# checkout): the program under test ($ZOLVA_BIN, else the build's), the
# number of timed runs (the script's first argument, default 10) and a work
# folder removed on exit.
bin="${ZOLVA_BIN:-$here/build/zolva}"
runs="${1:-10}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median_ms CMD... runs the command once to warm, then $runs times, and
# prints the median wall time in milliseconds.
median_ms() {
  local samples=()
  "$@" >/dev/null 2>&1 || true  # warm
  for ((i = 0; i < runs; i++)); do
    local t0=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1 || true
    local t1=${EPOCHREALTIME/./}
    samples+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
