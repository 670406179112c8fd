#!/usr/bin/env bash
# The build's weight, for a machine that starts with nothing.
#
#   bench/build.sh [--dir DIR] [--jobs N] [-DNAME=VALUE...] [TARGET...]
#       A cold build of a fresh build folder (ccache off): wall time, total CPU
#       (user + sys of every compile and link), the build's peak memory, and
#       the 20 heaviest translation units by CPU with their preprocessed lines.
#       The folder is DIR (removed first) or a temporary one; the report stays
#       in DIR/build-report.txt. -D options go to CMake (-DZOLVA_UNITY=OFF,
#       say, for the same tree with every source compiled alone).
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
quick=0 dir="" jobs=$(nproc) targets=() defines=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --dir) dir=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    -D*) defines+=("$1") ;;
    *) targets+=("$1") ;;
  esac
  shift
done
launcher="$here/bench/build/compile_timed.sh"
command -v /usr/bin/time >/dev/null || { echo "build.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }

report="$here/bench/build/report.py"
command_files() {  # the src/commands/ sources the build compiles, alone or in unity batches
  python3 "$report" --sources "$1" | grep /src/commands/ || true
}

if [ $quick -eq 1 ]; then
  dir=${dir:-$here/build}
  [ -f "$dir/compile_commands.json" ] || { echo "build.sh: no $dir/compile_commands.json (build first)" >&2; exit 2; }
  units=()
  [ -f "$dir/build-times.txt" ] && mapfile -t units < <(python3 "$report" --top "$dir" "$dir/build-times.txt")
  if [ ${#units[@]} -eq 0 ]; then mapfile -t units < <(command_files "$dir"); units=("${units[@]:0:20}"); fi
  echo "the heaviest units, compiled one at a time ($(date -u '+%F %H:%M UTC'), load $(cut -d' ' -f1 /proc/loadavg)):"
  printf '  %-70s %7s %6s %9s\n' "unit" "CPU s" "MiB" "lines"
  for u in "${units[@]}"; do
    mapfile -t entry < <(python3 "$report" --command "$dir" "$u")
    [ ${#entry[@]} -eq 2 ] || continue
    cmd=${entry[1]}
    # Whatever launcher the build uses, the compiler alone is timed.
    case $cmd in */usr/bin/c++\ *) cmd="/usr/bin/c++ ${cmd#*/usr/bin/c++ }" ;; esac
    t=$(mktemp)
    (cd "${entry[0]}" && eval "CCACHE_DISABLE=1 /usr/bin/time -f '%U %S %M' -o $t $cmd") >/dev/null 2>&1 || true
    read -r us ss rss <"$t" || true
    rm -f "$t"
    printf '  %-70s %7.1f %6d %9s\n' "${u#"$here"/}" "$(awk -v a="${us:-0}" -v b="${ss:-0}" 'BEGIN{print a+b}')" $((${rss:-0} / 1024)) "$(python3 "$report" --lines "$dir" "$u")"
  done
  # The preprocessed size of every command file, against its cap.
  limit=120000 over=0 worst=0 worst_file=""
  while read -r f; do
    n=$(python3 "$report" --lines "$dir" "$f")
    [ "$n" = "?" ] && continue
    if [ "$n" -gt "$worst" ]; then worst=$n worst_file=$f; fi
    if [ "$n" -gt "$limit" ]; then over=$((over + 1)); echo "  over $limit lines: ${f#"$here"/} ($n)"; fi
  done < <(command_files "$dir")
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

echo "cold build of $(git -C "$here" rev-parse --short HEAD) on $(nproc) cores, -j $jobs, $(date -u '+%F %H:%M UTC'), load before $(cut -d' ' -f1 /proc/loadavg)" >"$dir/.header"
t0=${EPOCHREALTIME/./}
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" -DCMAKE_C_LINKER_LAUNCHER="$launcher" ${defines[@]+"${defines[@]}"} >/dev/null
t1=${EPOCHREALTIME/./}
cmake --build "$dir" -j "$jobs" ${targets[@]+--target "${targets[@]}"} >"$dir/build-log.txt" 2>&1 || { tail -40 "$dir/build-log.txt" >&2; exit 1; }
t2=${EPOCHREALTIME/./}
kill $sampler 2>/dev/null || true

python3 "$report" "$dir" "$times" "$dir/.header" $((t1 - t0)) $((t2 - t1)) "$(cat "$peak_file")" "$jobs" | tee "$dir/build-report.txt"
