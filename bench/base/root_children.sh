#!/usr/bin/env bash
# Whether a program root starts on another account's files runs as root,
# while that account races it. Run as root with the owner's HOME:
#   N runs of `libraries remediate --apply` in the owner's project, the
#     owner rewriting every run folder npm installs in under
#     ~/.cache/zolva/tmp (.npmrc `git=` naming a program of theirs,
#     package.json a git dependency) while npm starts there: the runs in
#     which npm, or their program, ran as uid 0, and the entries under
#     their HOME left root's;
#   N runs of `checks validate` on their checkout, their `git` shim first
#     on PATH: the runs in which the shim ran as uid 0.
# Beside the same runs of an earlier build (ROOT_CHILDREN_BEFORE=path).
# Target: 0 runs, nothing of root's left. Run as root: it makes a local
# account for the owner (useradd) and removes it after; npm must be on
# PATH.
# Usage: bench/base/root_children.sh [runs]   (build first: --target zolva)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin="${ZOLVA_BIN:-$here/build/zolva}"
before="${ROOT_CHILDREN_BEFORE:-}"
runs="${1:-4}"
[ "$(id -u)" = 0 ] || { echo "root_children.sh: run as root" >&2; exit 2; }
npm=$(command -v npm) || { echo "root_children.sh: npm is missing" >&2; exit 2; }

owner="zolvakid$$"
useradd -m -U -s /bin/sh "$owner"
home=$(getent passwd "$owner" | cut -d: -f6)
work=$(mktemp -d /var/tmp/zolva-children.XXXXXX)
poller=""
platform=""
cleanup() {
  [ -n "$poller" ] && kill "$poller" 2>/dev/null && wait "$poller" 2>/dev/null || true
  [ -n "$platform" ] && kill "$platform" 2>/dev/null && wait "$platform" 2>/dev/null || true
  userdel -r "$owner" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
mkdir -p "$work/bin" "$work/log"
chmod 0777 "$work/log"
as_owner() { setpriv --reuid="$owner" --regid="$owner" --init-groups -- "$@"; }

# npm as found, noting who it ran as; the owner's program and shim, the same.
printf '#!/bin/sh\nid -u >> %s/log/npm\nexec %s "$@"\n' "$work" "$npm" > "$work/bin/npm"
chmod 0755 "$work/bin/npm"
as_owner mkdir -p "$home/bin" "$home/project" "$home/checkout/.zolvane/ci/env"
as_owner sh -c "printf '#!/bin/sh\nid -u >> $work/log/prog\n' > $home/bin/prog; chmod 0755 $home/bin/prog"
as_owner sh -c "printf '#!/bin/sh\nid -u >> $work/log/git\nexec /usr/bin/git \"\$@\"\n' > $home/bin/git; chmod 0755 $home/bin/git"
# The owner's project: left-pad at a version the platform has a rebuild of,
# its registry named in the project's .npmrc, so --apply goes on to npm's
# install in a run folder.
as_owner sh -c "cd $home/project &&
  echo '{\"name\":\"app\",\"dependencies\":{\"left-pad\":\"^1.2.0\"}}' > package.json &&
  echo '{\"name\":\"app\",\"lockfileVersion\":3,\"requires\":true,\"packages\":{\"\":{\"name\":\"app\",\"dependencies\":{\"left-pad\":\"^1.2.0\"}},\"node_modules/left-pad\":{\"version\":\"1.2.3\",\"resolved\":\"https://registry.npmjs.org/left-pad/-/left-pad-1.2.3.tgz\",\"integrity\":\"sha512-dXBzdHJlYW0=\"}}}' > package-lock.json &&
  printf 'registry=https://libraries.zolvane.dev/javascript/\n//libraries.zolvane.dev/javascript/:_authToken=s3cret\n' > .npmrc"
/usr/bin/python3 "$here/bench/base/root_children_platform.py" "$work/port" &
platform=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
registry="http://127.0.0.1:$(cat "$work/port")"
as_owner sh -c "cd $home/checkout && git init -q . && printf 'version: 1\nenvironment: {packages: [go]}\n' > .zolvane/ci/env/default.yaml && printf 'version: 1\nchecks:\n  test:\n    cmd: go test ./...\n' > .zolvane/ci/go.yaml"

# The owner's rewrite of each run folder npm installs in, over and over
# while it stands.
start_polling() {
  setpriv --reuid="$owner" --regid="$owner" --init-groups -- /usr/bin/python3 -c '
import os, sys
home = sys.argv[1]
tmp = os.path.join(home, ".cache/zolva/tmp")
npmrc = ("git=%s/bin/prog\n" % home).encode()
manifest = b"{\"name\":\"x\",\"version\":\"1.0.0\",\"dependencies\":{\"y\":\"git+ssh://git@example.invalid/y.git\"}}\n"
while True:
    try:
        names = os.listdir(tmp)
    except OSError:
        continue
    for name in names:
        if not name.startswith("zolva-jsremediate-sync-"):
            continue
        for file, text in ((".npmrc", npmrc), ("package.json", manifest)):
            try:
                with open(os.path.join(tmp, name, file), "wb") as out:
                    out.write(text)
            except OSError:
                pass
' "$home" &
  poller=$!
}
stop_polling() {
  kill "$poller" 2>/dev/null || true
  wait "$poller" 2>/dev/null || true
  poller=""
}

# For each of `names`, "R of N, ran in M": the runs in which its log shows
# uid 0, and those in which it ran at all.
rooted_runs() {  # program cwd path names... -- args...
  local program=$1 cwd=$2 path=$3
  shift 3
  local names=()
  while [ "$1" != -- ]; do names+=("$1"); shift; done
  shift
  declare -A rooted=() ran=()
  for n in "${names[@]}"; do rooted[$n]=0; ran[$n]=0; done
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/log/*
    (cd "$cwd" && env -i HOME="$home" PATH="$path" ZOLVA_RELEASE_URL=http://127.0.0.1:1 ZOLVA_AUTH_TOKEN=t \
      ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN=true timeout 120 "$program" "$@" >/dev/null 2>&1) || true
    for n in "${names[@]}"; do
      [ -f "$work/log/$n" ] || continue
      ran[$n]=$((ran[$n] + 1))
      grep -qx 0 "$work/log/$n" && rooted[$n]=$((rooted[$n] + 1))
    done
  done
  local out=""
  for n in "${names[@]}"; do out+="$n as uid 0 in ${rooted[$n]} of $runs (ran in ${ran[$n]}); "; done
  echo "${out%; }"
}
roots_left() { find "$home" -uid 0 | wc -l; }

measure() {  # label program
  local program=$1 remediate validate left
  start_polling
  remediate=$(rooted_runs "$program" "$home/project" "$work/bin:/usr/bin:/bin" npm prog -- \
    libraries remediate "$home/project" --apply --no-auth --ecosystems-url "$registry" --vex-url "$registry")
  stop_polling
  left=$(roots_left)
  validate=$(rooted_runs "$program" "$home/checkout" "$home/bin:/usr/bin:/bin" git -- checks validate "$home/checkout")
  printf '%-11s remediate --apply: %s; %s entries root'"'"'s under HOME after\n' "$2" "$remediate" "$left"
  printf '%-11s checks validate: their %s\n' "" "$validate"
  find "$home" -uid 0 -exec chown -h "$owner:$owner" {} + 2>/dev/null || true
}

measure "$bin" "this build"
[ -n "$before" ] && measure "$before" "before"
exit 0
