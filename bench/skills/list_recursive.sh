#!/usr/bin/env bash
# Whole-process cost of `zolva skills list -g acme -r` against the local
# fakes holding F folders of R skills with T tags each (default 500 x 10 x
# 10: 5,000 skills, 50,000 tags): wall, user and system time and peak memory
# from /usr/bin/time -v, and the calls the fakes answered.
# Usage: bench/skills/list_recursive.sh [folders] [skills_per_folder] [tags] [runs]
# (build first: ./scripts/build.sh zolva skills_fake_server)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
bin="${ZOLVA_BIN:-$build/zolva}"
server="$build/bench/skills/skills_fake_server"
folders="${1:-500}"
skills="${2:-10}"
tags="${3:-10}"
runs="${4:-3}"
. "$here/bench/fake_platform.sh"

audience="https://aud.bench"
echo "folders: $folders, skills each: $skills, tags each: $tags, runs: $runs"
printf '%-8s %8s %8s %8s %12s  %s\n' run wall_s user_s sys_s max_rss_kib output
for ((i = 0; i < runs; i++)); do
  (
    work=$(mktemp -d)
    seed_token "$audience"
    token=$(cat "$work/cache/zolvane/https---aud.bench/oidc-token")
    mkfifo "$work/in"
    "$server" "$folders" "$skills" "$tags" "$token" <"$work/in" >"$work/addr" 2>"$work/calls" &
    exec 3>"$work/in"
    for _ in $(seq 600); do [ -s "$work/addr" ] && break; sleep 0.1; done
    addr=$(head -1 "$work/addr")
    env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/cache" PATH=/usr/bin:/bin \
      /usr/bin/time -v -o "$work/time" "$bin" --api "http://$addr" --issuer "http://$addr" --audience "$audience" \
      --registry "https://registry.bench" skills list -g acme -r >"$work/out"
    exec 3>&-
    wait
    awk -v r="$i" -v l="$(($(wc -l <"$work/out") - 2)) rows; $(cat "$work/calls")" '
      /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); w = (n == 3) ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2] }
      /User time/ { u = $NF } /System time/ { s = $NF } /Maximum resident/ { m = $NF }
      END { printf "%-8s %8.2f %8.2f %8.2f %12d  %s\n", r, w, u, s, m, l }' "$work/time"
    rm -rf "$work"
  )
done
