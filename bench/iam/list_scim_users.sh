#!/usr/bin/env bash
# Whole-process cost of `zolva iam identity-providers scim users list okta`
# against the local SCIM directory fake holding N users (default 50000, in
# pages of 1000): wall time, user and system time and peak memory of the
# table (and of the other formats given in FORMATS), from /usr/bin/time -v.
# Usage: [FORMATS="table json"] bench/iam/list_scim_users.sh [users] [runs]
# (build first: ./scripts/build.sh zolva iam_scim_fake_server)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
bin="${ZOLVA_BIN:-$build/zolva}"
server="$build/bench/iam/iam_scim_fake_server"
count="${1:-50000}"
runs="${2:-3}"

work=$(mktemp -d)
trap 'exec 3>&-; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/in"
"$server" "$count" <"$work/in" >"$work/addr" &
exec 3>"$work/in"
for _ in $(seq 600); do [ -s "$work/addr" ] && break; sleep 0.1; done
addr=$(head -1 "$work/addr")

audience="https://aud.bench"
exp=$(( $(date +%s) + 3600 ))
payload=$(printf '{"aud":"%s","sub":"bench","exp":%d}' "$audience" "$exp" | base64 -w0 | tr '+/' '-_' | tr -d '=')
mkdir -p "$work/cache/zolvane/https---aud.bench" "$work/home/.config"
printf 'e30.%s.unsigned' "$payload" >"$work/cache/zolvane/https---aud.bench/oidc-token"
chmod 600 "$work/cache/zolvane/https---aud.bench/oidc-token"

echo "SCIM users: $count, runs per format: $runs"
printf '%-7s %10s %9s %9s %12s\n' format wall_s user_s sys_s max_rss_kib
for format in ${FORMATS:-table}; do
  for ((i = 0; i < runs; i++)); do
    env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/cache" PATH=/usr/bin:/bin \
      /usr/bin/time -v -o "$work/time" "$bin" --api "http://$addr" --issuer "http://$addr" --audience "$audience" \
      iam identity-providers scim users list okta -o "$format" >"$work/out"
    lines=$(wc -l <"$work/out")
    awk -v f="$format" -v l="$lines" '
      /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); w = (n == 3) ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2] }
      /User time/ { u = $NF } /System time/ { s = $NF } /Maximum resident/ { m = $NF }
      END { printf "%-7s %10.2f %9.2f %9.2f %12d  (%d lines)\n", f, w, u, s, m, l }' "$work/time"
  done
done
