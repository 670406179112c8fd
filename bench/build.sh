#!/usr/bin/env bash
# The build's weight, for a machine that starts with nothing.
#
#   bench/build.sh [--dir DIR] [--jobs N] [TARGET...]
#       A cold build of a fresh build folder (ccache off): wall time, total CPU
#       (user + sys of every compile and link), the build's peak memory, and
#       the 20 heaviest translation units by CPU with their preprocessed lines.
#       The folder is DIR (removed first) or a temporary one; the report stays
#       in DIR/build-report.txt.
#   bench/build.sh --quick [--dir DIR]
#       Compiles only the 20 heaviest units of the last report (or, without one,
#       the command files of compile_commands.json), one at a time, and checks
#       every file of src/commands/ for its preprocessed size: the targets of a
#       command file at a glance. DIR defaults to build/.
#
# ZOLVA_BUILD_CHAIN=ccache runs ccache behind the timing launcher (for a
# measured build that also fills the cache); the default is no ccache.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=0 dir="" jobs=$(nproc) targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --dir) dir=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    *) targets+=("$1") ;;
  esac
  shift
done
launcher="$here/bench/build/compile_timed.sh"
command -v /usr/bin/time >/dev/null || { echo "build.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }

# preprocessed_lines FILE: the unit's line count after the preprocessor, from
# its command in compile_commands.json.
preprocessed_lines() {
  python3 - "$1" "$dir/compile_commands.json" <<'PY'
import json, shlex, subprocess, sys
src, db = sys.argv[1], sys.argv[2]
for e in json.load(open(db)):
    if e["file"].endswith(src):
        argv = shlex.split(e["command"])
        out, skip = [], False
        for a in argv:
            if skip: skip = False; continue
            if a == "-o": skip = True; continue
            if a in ("-c",) or a.startswith("-MD") or a.startswith("-MF") or a.startswith("-MT"): continue
            out.append(a)
        # Launchers in front of the compiler are dropped.
        while out and not out[0].endswith(("g++", "c++", "gcc", "cc", "clang++")): out.pop(0)
        r = subprocess.run(out + ["-E", "-o", "-"], cwd=e["directory"], capture_output=True)
        print(r.stdout.count(b"\n")); sys.exit(0)
print("?")
PY
}

# top20 TIMES: the heaviest compiles of a times file, as "cpu rss source".
top20() {
  grep -v ' [^ ]*/zolva$\| [^ ]*_test$\| [^ ]*_bench$' "$1" | awk '$3 ~ /\.o$/' | sort -rn | head -20
}

source_of() {  # object path -> source path, relative to the checkout
  local o=${1#*CMakeFiles/*.dir/}
  o=${o%.o}
  case $o in
    __/*) echo "${o#__/}" ;;
    *) echo "$o" ;;
  esac
}

if [ $quick -eq 1 ]; then
  dir=${dir:-$here/build}
  [ -f "$dir/compile_commands.json" ] || { echo "build.sh: no $dir/compile_commands.json (build first)" >&2; exit 2; }
  report="$dir/build-report.txt"
  if [ -f "$dir/build-times.txt" ]; then
    mapfile -t units < <(top20 "$dir/build-times.txt" | awk '{print $3}' | while read -r o; do source_of "$o"; done)
  fi
  if [ ${#units[@]} -eq 0 ]; then
    mapfile -t units < <(python3 -c 'import json,sys; [print(e["file"]) for e in json.load(open(sys.argv[1])) if "/src/commands/" in e["file"]]' "$dir/compile_commands.json" | head -20)
  fi
  printf '%-64s %8s %8s %10s\n' "unit" "CPU s" "MiB" "lines"
  for u in "${units[@]}"; do
    u=${u#"$here"/}
    json=$(python3 -c '
import json, sys
for e in json.load(open(sys.argv[1])):
    if e["file"].endswith(sys.argv[2]): print(e["directory"]); print(e["command"]); break' "$dir/compile_commands.json" "$u")
    wd=$(sed -n 1p <<<"$json"); cmd=$(sed -n 2p <<<"$json")
    [ -n "$cmd" ] || continue
    cmd=${cmd#*ccache }
    t=$(mktemp)
    (cd "$wd" && eval "/usr/bin/time -f '%U %S %M' -o $t $cmd") >/dev/null 2>&1 || true
    read -r us ss rss <"$t"; rm -f "$t"
    printf '%-64s %8.1f %8d %10s\n' "$u" "$(awk -v a="$us" -v b="$ss" 'BEGIN{print a+b}')" $((rss / 1024)) "$(preprocessed_lines "$u")"
  done
  # The preprocessed size of every command file, against its cap.
  limit=120000 over=0 worst=0 worst_file=""
  while read -r f; do
    n=$(preprocessed_lines "$f")
    [ "$n" = "?" ] && continue
    if [ "$n" -gt "$worst" ]; then worst=$n worst_file=$f; fi
    [ "$n" -gt "$limit" ] && { over=$((over + 1)); echo "over $limit lines: $f ($n)"; }
  done < <(python3 -c 'import json,sys; [print(e["file"]) for e in json.load(open(sys.argv[1])) if "/src/commands/" in e["file"]]' "$dir/compile_commands.json")
  echo "largest command file after the preprocessor: ${worst_file#"$here"/} ($worst lines); $over over $limit"
  exit 0
fi

# A cold build.
if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/zolva-coldbuild.XXXXXX")
else
  rm -rf "$dir"
  mkdir -p "$dir"
fi
"$here/scripts/deps.sh" >/dev/null
times="$dir/build-times.txt"
: >"$times"
export ZOLVA_BUILD_TIMES="$times"
[ -n "${ZOLVA_BUILD_CHAIN:-}" ] || export CCACHE_DISABLE=1
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1

# The build's memory: the machine's used memory, sampled, less what was in use before.
mem_used() { awk '/MemTotal/ {t=$2} /MemAvailable/ {a=$2} END {print t - a}' /proc/meminfo; }
idle=$(mem_used)
peak_file="$dir/.mem-peak"
echo 0 >"$peak_file"
( peak=0; while :; do u=$(( $(mem_used) - idle )); [ $u -gt $peak ] && { peak=$u; echo $peak >"$peak_file"; }; sleep 0.5; done ) &
sampler=$!
trap 'kill $sampler 2>/dev/null || true' EXIT

t0=${EPOCHREALTIME/./}
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" -DCMAKE_C_LINKER_LAUNCHER="$launcher" >/dev/null
t1=${EPOCHREALTIME/./}
cmake --build "$dir" -j "$jobs" ${targets[@]+"${targets[@]}"} >"$dir/build-log.txt" 2>&1 || { tail -40 "$dir/build-log.txt" >&2; exit 1; }
t2=${EPOCHREALTIME/./}
kill $sampler 2>/dev/null || true

{
  echo "cold build of $(git -C "$here" rev-parse --short HEAD) on $(nproc) cores, -j $jobs, $(date -u '+%F %H:%M UTC'), load before $(cut -d' ' -f1 /proc/loadavg)"
  awk -v c=$((t1 - t0)) -v b=$((t2 - t1)) 'BEGIN {printf "configure %.1f s, build %.1f s wall (%.1f min)\n", c/1e6, b/1e6, b/6e7}'
  awk '{cpu += $1; n++; if ($3 ~ /\.o$/) {cc += $1; nc++} else {ln += $1; nl++}} END {printf "CPU %.0f s (%.2f h): %d compiles %.0f s, %d links and others %.0f s\n", cpu, cpu/3600, nc, cc, nl, ln}' "$times"
  awk -v j="$jobs" '{cpu += $1} END {printf "on 2 cores that is about %.0f min of CPU-bound build\n", cpu/2/60}' "$times"
  echo "peak memory of the build: $(( $(cat "$peak_file") / 1024 )) MiB (machine's used memory); heaviest single process $(sort -k2 -rn "$times" | head -1 | awk '{printf "%d MiB (%s)", $2/1024, $3}')"
  echo "the 20 heaviest translation units:"
  printf '  %-64s %8s %8s %10s\n' "unit" "CPU s" "MiB" "lines"
  top20 "$times" | while read -r cpu rss obj; do
    src=$(source_of "$obj")
    printf '  %-64s %8s %8d %10s\n' "$src" "$cpu" $((rss / 1024)) "$(preprocessed_lines "$src")"
  done
} | tee "$dir/build-report.txt"
