#!/usr/bin/env bash
# Whole-process cost of `zolva images list --parent acme -o id` against the
# local registry fake holding R repositories of T tags (default 500 x 200),
# every call answered after L ms (default 5), beside a ten-thread
# python3-grpcio client (Debian's python3-grpcio) making the same calls:
# wall time, user and system time and peak memory from /usr/bin/time -v.
# Usage: bench/images/list_images.sh [repos] [tags] [latency_ms] [runs]
# (build first: ./scripts/build.sh zolva images_registry_fake_server)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
bin="${ZOLVA_BIN:-$build/zolva}"
server="$build/bench/images/images_registry_fake_server"
repos="${1:-500}"
tags="${2:-200}"
latency="${3:-5}"
runs="${4:-3}"

work=$(mktemp -d)
trap 'exec 3>&-; wait 2>/dev/null || true; rm -rf "$work"' EXIT

audience="https://aud.bench"
exp=$(( $(date +%s) + 3600 ))
payload=$(printf '{"aud":"%s","sub":"bench","exp":%d}' "$audience" "$exp" | base64 -w0 | tr '+/' '-_' | tr -d '=')
token="e30.$payload.unsigned"
mkdir -p "$work/cache/zolvane/https---aud.bench" "$work/home/.config"
printf '%s' "$token" >"$work/cache/zolvane/https---aud.bench/oidc-token"
chmod 600 "$work/cache/zolvane/https---aud.bench/oidc-token"

mkfifo "$work/in"
"$server" "$repos" "$tags" "$latency" "$token" <"$work/in" >"$work/addr" &
exec 3>"$work/in"
for _ in $(seq 600); do [ "$(wc -l <"$work/addr")" -ge 2 ] && break; sleep 0.1; done
addr=$(head -1 "$work/addr")

report() {  # name, time file, output line count
  awk -v f="$1" -v l="$3" '
    /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); w = (n == 3) ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2] }
    /User time/ { u = $NF } /System time/ { s = $NF } /Maximum resident/ { m = $NF }
    END { printf "%-14s %8.2f %8.2f %8.2f %12d  %s\n", f, w, u, s, m, l }' "$2"
}

echo "repositories: $repos, tags each: $tags, latency per call: ${latency} ms, runs: $runs"
printf '%-14s %8s %8s %8s %12s  %s\n' client wall_s user_s sys_s max_rss_kib output
for ((i = 0; i < runs; i++)); do
  env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/cache" PATH=/usr/bin:/bin \
    /usr/bin/time -v -o "$work/time" "$bin" --api "http://$addr" --issuer "http://$addr" --audience "$audience" \
    --registry "https://registry.bench" images list --parent acme -o id >"$work/out"
  report zolva "$work/time" "$(wc -l <"$work/out") tag ids"
  if /usr/bin/python3 -c 'import grpc' 2>/dev/null; then
    /usr/bin/time -v -o "$work/time" /usr/bin/python3 "$here/bench/images/grpc_client.py" "$addr" "$token" >"$work/out"
    report python3-grpcio "$work/time" "$(cat "$work/out")"
  else
    echo "python3-grpcio     (not installed: apt-get install python3-grpcio)"
  fi
done
