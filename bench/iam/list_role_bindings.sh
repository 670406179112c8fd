#!/usr/bin/env bash
# Whole-process cost of `zolva iam role-bindings list` against the local fake
# role-bindings service holding N bindings (default 20000) over M identities
# (default 5000): wall time, user and system time and peak memory of the
# tree and the table, from /usr/bin/time -v.
# Usage: [FORMATS="tree table json"] bench/iam/list_role_bindings.sh [bindings] [identities] [runs]
# LISTING=identities times `zolva iam identities list` over the same fake
# (bench/iam/list_identities.sh).
# (build first: ./scripts/build.sh zolva iam_role_bindings_fake_server)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
bin="${ZOLVA_BIN:-$build/zolva}"
server="$build/bench/iam/iam_role_bindings_fake_server"
count="${1:-20000}"
identities="${2:-5000}"
runs="${3:-3}"
listing="${LISTING:-role-bindings}"

work=$(mktemp -d)
trap 'exec 3>&-; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/in"
"$server" "$count" "$identities" <"$work/in" >"$work/addr" &
exec 3>"$work/in"
for _ in $(seq 100); do [ -s "$work/addr" ] && break; sleep 0.1; done
addr=$(head -1 "$work/addr")

audience="https://aud.bench"
exp=$(( $(date +%s) + 3600 ))
payload=$(printf '{"aud":"%s","sub":"bench","exp":%d}' "$audience" "$exp" | base64 -w0 | tr '+/' '-_' | tr -d '=')
mkdir -p "$work/cache/zolvane/https---aud.bench" "$work/home/.config"
printf 'e30.%s.unsigned' "$payload" >"$work/cache/zolvane/https---aud.bench/oidc-token"
chmod 600 "$work/cache/zolvane/https---aud.bench/oidc-token"

echo "iam $listing list; bindings: $count, identities: $identities, runs per format: $runs"
printf '%-7s %10s %9s %9s %12s\n' format wall_s user_s sys_s max_rss_kib
for format in ${FORMATS:-tree table}; do
  for ((i = 0; i < runs; i++)); do
    env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/cache" PATH=/usr/bin:/bin \
      /usr/bin/time -v -o "$work/time" "$bin" --api "http://$addr" --issuer "http://$addr" --audience "$audience" \
      iam "$listing" list -o "$format" >"$work/out"
    lines=$(wc -l <"$work/out")
    awk -v f="$format" -v l="$lines" '
      /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); w = (n == 3) ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2] }
      /User time/ { u = $NF } /System time/ { s = $NF } /Maximum resident/ { m = $NF }
      END { printf "%-7s %10.2f %9.2f %9.2f %12d  (%d lines)\n", f, w, u, s, m, l }' "$work/time"
  done
done
