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

. "$here/bench/fake_platform.sh"
start_fake_server "$server" "$count" "$identities"

audience="https://aud.bench"
seed_token "$audience"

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
