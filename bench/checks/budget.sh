#!/usr/bin/env bash
# The checks commands' memory bound on generated checkouts
# (bench/checks/budget_checkouts.py): peak resident memory (/usr/bin/time
# -v), bytes printed, exit status and wall time of each run, against the
# bound each is held to:
#   - dense lint findings at 8 MiB over 4 files and 32 MiB over 16, text
#     and JSON: `checks validate` within 64 MiB + 40 B a byte + 32 MiB, or
#     refused by name, printing at most 1 MB;
#   - 10,000 checks with names the lint refuses: at most 64 KB printed,
#     saying how many were not listed;
#   - `checks migrate . --dry` on a 1 MiB fan of matrix jobs, and on two:
#     within 64 MiB + 40 B a byte + 32 MiB, or refused by name;
#   - `checks migrate . --dry` on matrix-heavy workflows (128 KB of 77
#     jobs of an 8-value matrix and 20 steps, 256 KB of 284 jobs of a
#     4-value one, 388 KB of 1,000 such jobs): drafted (exit 0) within it;
#   - `checks migrate .` (the proof road, its plane a closed port) on a
#     1 MiB fan and on 4 MiB over four files: within it, or refused by name
#     before anything is stored;
#   - 10,000 one-check files in at most 2.5x the time of 5,000;
#   - 26 MB of valid checks on mutable refs read within the bound.
# ZOLVA_BEFORE, a zolva built from an earlier tree, is measured beside.
# Usage: bench/checks/budget.sh [runs] (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/bench/checks/timing.sh"
gen="python3 $here/bench/checks/budget_checkouts.py"
mib=$((1 << 20))

# measure LABEL BOUND_BYTES PRINT_LIMIT CMD...: one run's figures and verdicts.
measure() {
  local label=$1 bound=$2 limit=$3
  shift 3
  local rc=0
  /usr/bin/time -v "$@" >"$work/out" 2>"$work/err" || rc=$?
  local kib secs printed said
  kib=$(awk '/Maximum resident/ {print $6}' "$work/err")
  secs=$(awk '/Elapsed \(wall clock\)/ {print $8}' "$work/err")
  # What the program wrote to standard error stands before time's report.
  sed -n '/^\tCommand being timed/q;p' "$work/err" | { grep -v '^Command exited' || true; } >"$work/said"
  printed=$(($(wc -c <"$work/out") + $(wc -c <"$work/said")))
  said=$(head -c 160 "$work/said" | tr '\n' ' ')
  awk -v l="$label" -v k="$kib" -v b="$bound" -v p="$printed" -v m="$limit" -v rc="$rc" -v t="$secs" -v s="$said" \
    'BEGIN { printf "%-44s exit %d, %7.1f MiB (bound %6.1f: %s), printed %9d B (at most %d: %s), %s\n    %s\n",
             l, rc, k / 1024, b / 1048576, (k * 1024 <= b ? "yes" : "NO"), p, m, (p <= m ? "yes" : "NO"), t, s }'
}

bound() { echo $((64 * mib + 40 * $1 + 32 * mib)); }  # 64 MiB + 40 B a byte + 32 MiB
input() { cat $(find "$1/.zolvane" "$1/.github" -type f 2>/dev/null) | wc -c; }

$gen dense-lint "$work/dense8" $((8 * mib)) 4
$gen dense-lint "$work/dense32" $((32 * mib)) 16
$gen invalid-names "$work/names" 10000
$gen matrix-fan "$work/fan1" $mib 1
$gen matrix-fan "$work/fan2" $((2 * mib)) 2
$gen matrix-jobs "$work/matrix128" 77 8 20 $((128 << 10))
$gen matrix-jobs "$work/matrix256" 284 4 14 $((256 << 10))
$gen matrix-jobs "$work/matrix1000" 1000 4 4 $((388 << 10))
$gen matrix-fan "$work/fan4" $((4 * mib)) 4
$gen mutable-refs "$work/refs" 26000000 4
$gen one-check-files "$work/files5k" 5000
$gen one-check-files "$work/files10k" 10000

for b in ${ZOLVA_BEFORE:+"$ZOLVA_BEFORE"} "$bin"; do
  echo "== $b"
  for d in dense8 dense32; do
    n=$(input "$work/$d")
    measure "$d validate, text" "$(bound "$n")" 1000000 "$b" checks validate "$work/$d"
    measure "$d validate, JSON" "$(bound "$n")" 1000000 "$b" -o json checks validate "$work/$d"
  done
  measure "10,000 refused names" "$(bound "$(input "$work/names")")" 65536 "$b" checks validate "$work/names"
  grep -o 'and [0-9]* more refusals in [^ ]*' "$work/out" || echo "    (no count of the unlisted)"
  for d in fan1 fan2; do
    measure "$d migrate --dry" "$(bound "$(input "$work/$d")")" 100000000 sh -c "cd '$work/$d' && exec '$b' checks migrate . --dry"
  done
  for d in matrix128 matrix256 matrix1000; do
    measure "$d migrate --dry" "$(bound "$(input "$work/$d")")" 100000000 sh -c "cd '$work/$d' && exec '$b' checks migrate . --dry"
  done
  for d in fan1 fan4; do
    measure "$d migrate (proof road)" "$(bound "$(input "$work/$d")")" 100000000 sh -c "cd '$work/$d' && exec '$b' \
      checks migrate . --sandbox-url http://127.0.0.1:1 --parent 0123456789abcdef0123456789abcdef01234567"
  done
  measure "26 MB of mutable refs" "$(bound "$(input "$work/refs")")" 1000000 "$b" checks validate "$work/refs"
  t5=$(median_ms "$b" checks validate "$work/files5k")
  t10=$(median_ms "$b" checks validate "$work/files10k")
  awk -v a="$t5" -v b="$t10" 'BEGIN { printf "one-check files: 5,000 %d ms, 10,000 %d ms: %.2fx (at most 2.5: %s)\n",
                                      a, b, b / a, (b <= 2.5 * a ? "yes" : "NO") }'
done
