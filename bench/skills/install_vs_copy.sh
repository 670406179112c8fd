#!/usr/bin/env bash
# What `zolva skills registry install` of a large skill costs beside the
# plain tools doing the same work, a registry on 127.0.0.1 (Debian's
# docker-registry) serving the artifact:
#   links:  `install --agent '*'` (one copy, a link per agent) against
#           `skopeo copy` of the artifact + `tar x` of its one layer;
#   --copy: `install --copy --agent '*'` against as many `cp -r` of the
#           unpacked folder as the install writes copies.
# Runs alternate between the two sides of a pair; the medians of wall time
# and, from one `strace -f -c` run of each side, the system calls (total
# and per file of the skill) are printed with their ratios.
# The install stages the unpacked folder beside where it goes and moves it
# there, whatever file system $TMPDIR (here ZOLVA_BENCH_TMPDIR, else /tmp)
# lies on; ZOLVA_BENCH_TMPDIR_VS=DIR adds a pair of links installs, the
# first with TMPDIR=ZOLVA_BENCH_TMPDIR, the second with TMPDIR=DIR (a
# tmpfs, say), which should cost the same.
# ZOLVA_BENCH_DEPTH=N puts every file N folders deep (one chain of
# folders) instead: what a tree of that depth costs.
# Usage: bench/skills/install_vs_copy.sh [files] [bytes_per_file] [runs]
# (build first: ./scripts/build.sh zolva; needs docker-registry, skopeo,
# strace)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
bin="${ZOLVA_BIN:-$build/zolva}"
files="${1:-2000}"
bytes="${2:-4000}"
runs="${3:-7}"
for tool in /usr/bin/docker-registry /usr/bin/skopeo /usr/bin/strace; do
  [ -x "$tool" ] || { echo "needs $tool (scripts/deps.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
registry_pid=
cleanup() {
  # The registry ends on the signal, which `wait` reports: under set -e that
  # would end the trap before the folder is gone.
  if [ -n "$registry_pid" ]; then kill "$registry_pid" 2>/dev/null || true; wait "$registry_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The skill: SKILL.md and `files` files of `bytes` bytes in 20 folders of
# 10 sub-folders each, or all at the depth asked.
skill="$work/big-skill"
mkdir -p "$skill"
printf -- '---\nname: big-skill\ndescription: A large skill for measuring installs.\n---\n# Big\n' >"$skill/SKILL.md"
head -c $((files * bytes * 3 / 4 + 3)) /dev/urandom | base64 -w0 >"$work/text"
python3 - "$skill" "$files" "$bytes" "$work/text" "${ZOLVA_BENCH_DEPTH:-0}" <<'EOF'
import os, sys
root, n, size, text = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), open(sys.argv[4], "rb").read()
depth = int(sys.argv[5])
sys.setrecursionlimit(10000 + 4 * depth)
for i in range(n):
    if depth:
        folder = os.path.join(root, *(["d"] * depth))
    else:
        folder = os.path.join(root, "d%02d" % (i % 20), "e%02d" % (i // 20 % 10))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.md" % i), "wb") as f:
        f.write(text[i * size:(i + 1) * size])
EOF
echo "skill: $files files of $bytes bytes ($(du -sb "$skill" | cut -f1) bytes in all), depth ${ZOLVA_BENCH_DEPTH:-2}"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/registry.yml" <<EOF
version: 0.1
log:
  level: error
storage:
  filesystem:
    rootdirectory: $work/storage
http:
  addr: 127.0.0.1:$port
EOF
/usr/bin/docker-registry serve "$work/registry.yml" >"$work/registry.log" 2>&1 &
registry_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
ref="127.0.0.1:$port/bench/big-skill:v1"

home="$work/home"
mkdir -p "$home/.config"
tmpdir="${ZOLVA_BENCH_TMPDIR:-/tmp}"
tmpdir_vs="${ZOLVA_BENCH_TMPDIR_VS:-}"
zolva() {
  env -i HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" TMPDIR="$tmpdir" PATH=/usr/bin:/bin \
    "$bin" "$@"
}
zolva skills registry publish --dir "$skill" "$ref" >/dev/null

# One run of a side, in a fresh folder `$1`.
links() { (cd "$1" && zolva skills registry install -y --no-verify --agent '*' "$ref" >/dev/null 2>&1); }
links_vs() { (tmpdir="$tmpdir_vs" && links "$1"); }
copies() { (cd "$1" && zolva skills registry install -y --no-verify --copy --agent '*' "$ref" >/dev/null 2>&1); }
fetch_and_untar() {
  skopeo copy -q --src-tls-verify=false "docker://$ref" "oci:$1/layout:v1" >/dev/null
  local manifest layer
  manifest=$(sed -n 's/.*"digest":"sha256:\([0-9a-f]*\)".*/\1/p' "$1/layout/index.json")
  layer=$(tr ',' '\n' <"$1/layout/blobs/sha256/$manifest" | sed -n 's/.*"digest":"sha256:\([0-9a-f]*\)".*/\1/p' | tail -1)
  mkdir -p "$1/out" && tar xf "$1/layout/blobs/sha256/$layer" -C "$1/out"
}

# How many copies `--copy` writes, and the folder `cp -r` copies.
probe="$work/probe"
mkdir -p "$probe"
copies "$probe"
ncopies=$(find "$probe" -name SKILL.md | wc -l)
unpacked="$work/unpacked"
cp -r "$probe/.agents/skills/big-skill" "$unpacked"
plain_copies() { for ((c = 0; c < ncopies; c++)); do cp -r "$unpacked" "$1/copy-$c"; done; }
rm -rf "$probe"

now() { date +%s.%N; }
# Wall seconds of `$1` in a fresh folder, which is removed afterwards.
timed() {
  local dir start end
  dir=$(mktemp -d "$work/run.XXXXXX")
  start=$(now)
  "$1" "$dir"
  end=$(now)
  rm -rf "$dir"
  echo "$end - $start" | bc
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# System calls of one run of `$1`, children included.
calls() {
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  strace -f -c -o "$work/strace.out" bash -c "$(declare -f "$1" links zolva fetch_and_untar plain_copies); $(declare -p ref home bin unpacked ncopies tmpdir tmpdir_vs); $1 $dir"
  rm -rf "$dir"
  awk '$NF == "total" { print $4 }' "$work/strace.out"
}

pair() {
  local ours=$1 theirs=$2 label=$3 a=() b=()
  for ((i = 0; i < runs; i++)); do
    a+=("$(timed "$ours")")
    b+=("$(timed "$theirs")")
  done
  local ta tb ca cb
  ta=$(printf '%s\n' "${a[@]}" | median)
  tb=$(printf '%s\n' "${b[@]}" | median)
  ca=$(calls "$ours")
  cb=$(calls "$theirs")
  printf '%-7s zolva %6.3f s %8d calls (%5.1f a file) | %-26s %6.3f s %8d calls (%5.1f a file) | time %4.2fx, calls %4.2fx\n' \
    "$label" "$ta" "$ca" "$(echo "$ca / $files" | bc -l)" "$4" "$tb" "$cb" "$(echo "$cb / $files" | bc -l)" \
    "$(echo "$ta / $tb" | bc -l)" "$(echo "$ca / $cb" | bc -l)"
}

echo "runs: $runs each side, alternating; copies written by --copy: $ncopies"
pair links fetch_and_untar links "skopeo copy + tar x"
pair copies plain_copies --copy "$ncopies x cp -r"
[ -z "$tmpdir_vs" ] || pair links links_vs TMPDIR "links, TMPDIR=$tmpdir_vs"
