#!/usr/bin/env bash
# How often a run as root in another account's HOME changes root's files
# while that account races it: the owner exchanges a folder of theirs with
# a link to root's (renameat2 RENAME_EXCHANGE, over and over) during N runs
# of root with their HOME, and each run is counted that left root's files
# another owner, and each that left them changed at all (owner, mode or
# bytes), after which they are put back.
#   ~/.docker against root's 0700 Docker folder holding its config.json,
#     during `auth configure docker`;
#   ~/.cache/zolva against a stand-in of / holding tmp 1777, during
#     `libraries remediate --check`, which makes and narrows the scratch
#     root zolva/tmp there.
# Beside the same runs of an earlier build (HOME_SWAP_BEFORE=path/to/zolva).
# Target: 0 runs of either. Run as root: it makes a local account for the
# owner (useradd) and removes it after.
# Usage: bench/base/home_swap.sh [docker-runs] [remediate-runs]
#   (build first: scripts/build.sh --target zolva)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin="${ZOLVA_BIN:-$here/build/zolva}"
before="${HOME_SWAP_BEFORE:-}"
docker_runs="${1:-200}"
remediate_runs="${2:-150}"
[ "$(id -u)" = 0 ] || { echo "home_swap.sh: run as root" >&2; exit 2; }

owner="zolvaswap$$"
useradd -m -U -s /bin/sh "$owner"
home=$(getent passwd "$owner" | cut -d: -f6)
work=$(mktemp -d)
swapper=""
cleanup() {
  [ -n "$swapper" ] && kill "$swapper" 2>/dev/null && wait "$swapper" 2>/dev/null || true
  userdel -r "$owner" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
mkdir -p "$work/bin" "$work/project" "$work/outside"
ln -s "$bin" "$work/bin/zolva"
printf '#!/bin/sh\necho 11.19.1\n' > "$work/bin/npm"
chmod 0755 "$work/bin/npm"
echo '{"name":"app","dependencies":{"left-pad":"^1.2.0"}}' > "$work/project/package.json"
echo '{"name":"app","lockfileVersion":3,"requires":true,"packages":{"":{"name":"app"}}}' > "$work/project/package-lock.json"

# Root's: an owner-only Docker folder, and a stand-in of / with its tmp.
outside="$work/outside"
lay_roots() {
  rm -rf "$outside/root-docker" "$outside/slash"
  install -d -m 0700 "$outside/root-docker"
  echo '{"auths":{"root.example":{"auth":"cm9vdDpwdw=="}}}' > "$outside/root-docker/config.json"
  chmod 0600 "$outside/root-docker/config.json"
  install -d -m 0755 "$outside/slash"
  install -d -m 1777 "$outside/slash/tmp"
}
owners() { stat -c '%u' "$outside/slash/tmp" "$outside/root-docker/config.json"; }
roots_state() {
  stat -c '%u %a' "$outside/slash/tmp" "$outside/root-docker/config.json"
  sha256sum < "$outside/root-docker/config.json"
}
lay_roots
clean=$(roots_state)
clean_owners=$(owners)

as_owner() { setpriv --reuid="$owner" --regid="$owner" --init-groups -- "$@"; }
as_owner mkdir -p "$home/.docker" "$home/.cache/zolva"
as_owner ln -s "$outside/root-docker" "$home/.docker-swapped"
as_owner ln -s "$outside/slash" "$home/.cache/zolva-swapped"

# The owner's exchange, as fast as it goes: the swapper is the background
# job itself, so that stopping it stops the exchange.
start_swapping() {
  setpriv --reuid="$owner" --regid="$owner" --init-groups -- /usr/bin/python3 -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (os.fsencode(p) for p in sys.argv[1:3])
while True:
    libc.renameat2(-100, a, -100, b, 2)
' "$1" "$2" &
  swapper=$!
}
stop_swapping() {
  kill "$swapper" 2>/dev/null || true
  wait "$swapper" 2>/dev/null || true
  swapper=""
}

# Runs `program args...` as root with the owner's HOME `runs` times: "O
# of N" for the runs that gave root's files to another owner, and "C
# changed" for those that changed them at all.
changed_runs() {
  local runs=$1 program=$2 changed=0 given=0
  shift 2
  for ((i = 0; i < runs; i++)); do
    (cd "$work/project" && env -i HOME="$home" PATH="$work/bin:/usr/bin:/bin" ZOLVA_RELEASE_URL=http://127.0.0.1:1 \
      ZOLVA_AUTH_TOKEN=t ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN=true timeout 60 "$program" "$@" >/dev/null 2>&1) || true
    if [ "$(roots_state)" != "$clean" ]; then
      changed=$((changed + 1))
      [ "$(owners)" != "$clean_owners" ] && given=$((given + 1))
      lay_roots
    fi
  done
  echo "$given of $runs, $changed changed"
}

race() {  # label folder link runs args...
  local label=$1 folder=$2 link=$3 runs=$4
  shift 4
  start_swapping "$folder" "$link"
  local mine theirs=""
  mine=$(changed_runs "$runs" "$bin" "$@")
  [ -n "$before" ] && theirs=$(changed_runs "$runs" "$before" "$@")
  stop_swapping
  # Whichever way the last exchange left them.
  [ -L "$folder" ] && as_owner /usr/bin/python3 -c '
import ctypes, os, sys
ctypes.CDLL(None).renameat2(-100, os.fsencode(sys.argv[1]), -100, os.fsencode(sys.argv[2]), 2)' "$folder" "$link"
  printf '%-30s %-24s %s\n' "$label" "$mine" "${before:+$theirs}"
}

printf '%-30s %-24s %s\n' "root's files given away in" "this build" "${before:+before}"
race "auth configure docker" "$home/.docker" "$home/.docker-swapped" "$docker_runs" \
  --api http://127.0.0.1:1 auth configure docker
race "libraries remediate --check" "$home/.cache/zolva" "$home/.cache/zolva-swapped" "$remediate_runs" \
  libraries remediate "$work/project" --ecosystems-url http://127.0.0.1:1 --vex-url http://127.0.0.1:1 --no-auth --check
