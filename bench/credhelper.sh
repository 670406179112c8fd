#!/usr/bin/env bash
# The credential helper's whole-process cost, as Docker pays it on every
# pull: the median wall time, page faults, peak memory and shared objects
# loaded of a cached `docker-credential-zvr get` beside
# `docker-credential-pass list` (Debian's golang-docker-credential-helpers
# over `pass`, one credential in a throwaway store, installed when missing)
# and /bin/true, each time also as the time above /bin/true, and whether
# the target is met: the helper at most the peer, timed in the same run.
# Usage: bench/credhelper.sh [runs] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/process_costs.sh
. "$here/bench/process_costs.sh"
bin="${ZOLVA_BIN:-$here/build/zolva}"
runs="${1:-200}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v docker-credential-pass >/dev/null || ! command -v pass >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -qq golang-docker-credential-helpers pass gnupg >/dev/null 2>&1 ||
    echo "credhelper.sh: docker-credential-pass could not be installed; it is left out" >&2
fi

median_us() {  # median of N runs of the given command with $input on stdin, in microseconds
  local samples=()
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=${EPOCHREALTIME/./}
    "$@" <<<"$input" >/dev/null 2>&1 || true
    t1=${EPOCHREALTIME/./}
    samples+=($((t1 - t0)))
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

helper_with_cached_token "$work" "$bin"
input=zvr.zolvane.dev
"$work/docker-credential-zvr" get <<<"$input" | grep -q '"Username":"_token"' ||
  { echo "credhelper.sh: the helper did not answer from its cache" >&2; exit 1; }

input=""
base=$(median_us /bin/true)
input=zvr.zolvane.dev
helper=$(median_us "$work/docker-credential-zvr" get)
printf '%-32s %8s us\n' "/bin/true" "$base"
costs() {  # peak, faults and shared objects of one command
  printf '%34s %s KiB peak, %s faults, shared objects: %s\n' "" "$(peak_kib "$@")" "$(median_faults "$@")" \
    "$(shared_objects "$@")"
}
printf '%-32s %8s us  (+%s us)\n' "docker-credential-zvr get" "$helper" "$((helper - base))"
costs "$work/docker-credential-zvr" get

if command -v docker-credential-pass >/dev/null && command -v pass >/dev/null; then
  export GNUPGHOME="$work/gnupg" PASSWORD_STORE_DIR="$work/pass"
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --quiet --pinentry-mode loopback --passphrase '' --quick-gen-key bench@example.invalid default default never 2>/dev/null
  pass init bench@example.invalid >/dev/null
  printf '{"ServerURL":"https://r.example","Username":"u","Secret":"s"}' | docker-credential-pass store
  input=""
  peer=$(median_us docker-credential-pass list)
  # The helper again right after the peer: the load of the machine moves.
  input=zvr.zolvane.dev
  again=$(median_us "$work/docker-credential-zvr" get)
  helper=$(printf '%s\n' "$helper" "$again" | sort -n | tail -n 1)
  input=""
  printf '%-32s %8s us  (+%s us)\n' "docker-credential-pass list" "$peer" "$((peer - base))"
  costs docker-credential-pass list
  printf '%-32s %8s us\n' "docker-credential-zvr get again" "$again"
  echo "target helper at most docker-credential-pass list: $(verdict "$helper" "$peer") (the slower of its two runs)"
  awk -v h="$helper" -v p="$peer" -v b="$base" \
    'BEGIN {printf "helper against the peer: %.2f (target at most 1.00); above /bin/true: %.2f\n", h/p, (h-b)/((p-b)>0?(p-b):1)}'
fi
