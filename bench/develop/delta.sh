#!/usr/bin/env bash
# The workspace upload's two streams beside git's and tar's own: a checkout
# of 5,000 files (100 MB) with 50 commits and 500 changed files beyond the
# base. Reports the wall time, CPU time (user+sys, the pipeline's) and the
# peak resident memory (its largest process) of
#   workspace-probe delta DIR BASE | wc -c   beside   git diff --binary BASE | wc -c
#   workspace-probe tar DIR | wc -c          beside   tar -cf - . | wc -c
# Usage: bench/develop/delta.sh [workdir] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/bench/develop/workdir.sh" "${1:-}" delta-bench

if [ ! -d "$repo/.git" ]; then
  mkdir -p "$repo" && cd "$repo" && git init -q
  # 5,000 files of 20 kB of random bytes each (100 MB), in 50 folders.
  python3 - <<'PY'
import os
for i in range(5000):
    d = f"d{i % 50:02d}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i:04d}.bin", "wb") as f:
        f.write(os.urandom(20000))
PY
  git add . && git commit -q -m base
  git rev-parse HEAD >"$work/base"
  # 50 commits changing 10 files each: 500 changed files beyond the base.
  for c in $(seq 0 49); do
    python3 - "$c" <<'PY'
import os, sys
c = int(sys.argv[1])
for k in range(10):
    i = c * 10 + k
    with open(f"d{i % 50:02d}/f{i:04d}.bin", "r+b") as f:
        f.seek(100)
        f.write(os.urandom(64))
PY
    git commit -q -am "c$c"
  done
fi
base=$(cat "$work/base")
cd "$repo"

measure() {  # label, then a shell pipeline
  local label=$1
  shift
  local out
  out=$({ /usr/bin/time -f '%e %U %S %M' bash -c "$*" >/dev/null; } 2>&1 | tail -1)
  local wall usr sys peak bytes
  read -r wall usr sys peak <<<"$out"
  bytes=$(bash -c "$*")
  printf '%-36s %7s s  %6s s CPU  %8s kB peak  %12s bytes\n' "$label" "$wall" \
    "$(awk "BEGIN { printf \"%.2f\", $usr + $sys }")" "$peak" "$bytes"
}

uptime
measure "workspace-probe delta | wc -c" "'$probe' delta . $base 2>/dev/null | wc -c"
measure "git diff --binary BASE | wc -c" "git diff --binary $base | wc -c"
measure "workspace-probe tar | wc -c" "'$probe' tar . 2>/dev/null | wc -c"
measure "tar -cf - . | wc -c" "tar -cf - . | wc -c"
