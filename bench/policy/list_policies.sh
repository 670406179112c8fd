#!/usr/bin/env bash
# Whole-process cost of `zolva policy list` and `zolva policy binding list`
# against the local policies fake holding P policies and B bindings
# (defaults 3000 and 1000, pages of 1000): wall, user and system time and
# peak memory, from /usr/bin/time -v.
# Usage: [FORMATS="table json"] bench/policy/list_policies.sh [policies] [bindings] [runs]
# (build first: ./scripts/build.sh zolva policy_fake_server)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
bin="${ZOLVA_BIN:-$build/zolva}"
server="$build/bench/policy/policy_fake_server"
policies="${1:-3000}"
bindings="${2:-1000}"
runs="${3:-3}"

. "$here/bench/fake_platform.sh"
start_fake_server "$server" "$policies" "$bindings"

audience="https://aud.bench"
seed_token "$audience"

echo "policies: $policies, bindings: $bindings, runs: $runs"
printf '%-14s %-6s %8s %8s %8s %12s\n' command format wall_s user_s sys_s max_rss_kib
for cmd in "list" "binding list"; do
  for format in ${FORMATS:-table json}; do
    for ((i = 0; i < runs; i++)); do
      # shellcheck disable=SC2086
      env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/cache" PATH=/usr/bin:/bin \
        /usr/bin/time -v -o "$work/time" "$bin" --api "http://$addr" --issuer "http://$addr" --audience "$audience" \
        policy $cmd --parent acme -o "$format" >"$work/out"
      lines=$(wc -l <"$work/out")
      [ -n "${SHOW:-}" ] && head -n "$SHOW" "$work/out" >&2
      awk -v c="$cmd" -v f="$format" -v l="$lines" '
        /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); w = (n == 3) ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2] }
        /User time/ { u = $NF } /System time/ { s = $NF } /Maximum resident/ { m = $NF }
        END { printf "%-14s %-6s %8.2f %8.2f %8.2f %12d  (%d lines)\n", c, f, w, u, s, m, l }' "$work/time"
    done
  done
done
