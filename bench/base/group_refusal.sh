#!/usr/bin/env bash
# What it costs to refuse a configuration folder a big group can write:
# the median wall time of `zolva config view` over N runs, for groups of
# 10 to 20,000 members, served by the directory stand-in
# (tests/fake/directory, loaded by LD_PRELOAD) as a directory's group is
# met, none of its members an account of the machine; beside the same
# runs of an earlier build (GROUP_REFUSAL_BEFORE=path/to/zolva) and of a
# folder no group can write. Target: every refusal well under 100 ms,
# flat across sizes. Run as root (the folder is root's, the group is
# none of root's).
# Usage: bench/base/group_refusal.sh [runs] (build first: scripts/build.sh
# --target zolva zolva_fake_directory)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin="${ZOLVA_BIN:-$here/build/zolva}"
before="${GROUP_REFUSAL_BEFORE:-}"
preload="$here/build/tests/fake/directory/libzolva_fake_directory.so"
runs="${1:-21}"
[ -f "$preload" ] || { echo "group_refusal.sh: build zolva_fake_directory first" >&2; exit 2; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/zolva"
echo "default: {}" > "$home/.config/zolva/config.yaml"
gid=40000
while getent group "$gid" >/dev/null; do gid=$((gid + 1)); done

median_ms() {  # program members: median wall time of config view, in ms
  local samples=()
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=${EPOCHREALTIME/./}
    env -i HOME="$home" PATH=/usr/bin:/bin LD_PRELOAD="$preload" \
      ZOLVA_FAKE_DIRECTORY_GROUP="zolvabench:$gid:$2" "$1" config view >/dev/null 2>&1 || true
    t1=${EPOCHREALTIME/./}
    samples+=($((t1 - t0)))
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1000}'
}

chmod 0755 "$home/.config/zolva"
printf '%-28s %10s\n' "folder no group can write" "$(median_ms "$bin" 0) ms"
chown ":$gid" "$home/.config/zolva"
chmod 0775 "$home/.config/zolva"
printf '%-28s %10s %10s\n' "members" "this build" "${before:+before}"
for members in 10 1000 5000 20000; do
  printf '%-28s %10s' "$members" "$(median_ms "$bin" "$members") ms"
  [ -n "$before" ] && printf ' %10s' "$(median_ms "$before" "$members") ms"
  printf '\n'
done
