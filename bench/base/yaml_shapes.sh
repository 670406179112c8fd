#!/usr/bin/env bash
# The YAML reader's cost by shape and size, each read in a process of its
# own (bench/base/yaml_shapes.cc): time against the text's size, and peak
# memory per input byte flat across sizes. Prints each run and the ratios
# the reader is held to:
#   - 1,000 mended places cost at most 1.5x a file of the same size with none;
#   - an 8 MB line of dashes is refused in at most 3x the time of reading
#     8 MB of "a: b" lines;
#   - a flow line of ones, whose tree passes the read's memory budget, peaks
#     within 64 MiB + 40 B per input byte at 4 and 8.5 MB;
#   - the dash line and the flow line take time linear in their size
#     (generously: at most 3x for about twice the bytes);
#   - a line of unclosed '[' or '{', against an anchor or after a YAML 1.1
#     comment ended by U+0085, flows closed 250 deep, tiny documents and
#     TOML tables peak within 64 MiB + 40 B per input byte, at 1 MiB and
#     8 MiB;
#   - %TAG directives at 2 MiB against 1 MiB, and a reserved directive of
#     64 KiB against 32 KiB: at most 2.5x the time (or both under 1 s).
# It also prints the time and peak of a valid 10 MB mix of real shapes and
# of a 20 MB pnpm lockfile, to be seen when they move (YAML_SHAPES_BEFORE,
# a yaml_shapes built from an earlier tree, sets them beside its own).
# Usage: bench/base/yaml_shapes.sh (build first: scripts/build.sh --target yaml_shapes)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin="${YAML_SHAPES:-$here/build/bench/base/yaml_shapes}"
mb=$((1 << 20))

run() {  # shape bytes: the run's line, kept in $line; seconds in $secs, per-byte peak in $per
  line=$("$bin" "$1" "$2")
  echo "$line"
  secs=$(sed -E 's/.*: ([0-9.]+) s,.*/\1/' <<<"$line")
  per=$(sed -E 's/.*KiB, ([0-9.]+) B per byte.*/\1/' <<<"$line")
  peak=$(sed -E 's/.*peak ([0-9]+) KiB.*/\1/' <<<"$line")
}

verdict() {  # label value limit
  awk -v l="$1" -v v="$2" -v m="$3" 'BEGIN { printf "%-62s %6.2f (at most %s): %s\n", l, v, m, (v <= m ? "yes" : "NO") }'
}

within_rule() {  # label bytes: the last run's peak against 64 MiB + 40 B a byte
  verdict "$1: peak over 64 MiB + 40 B a byte" "$(awk -v p="$peak" -v s="$2" 'BEGIN { print p * 1024 / (64 * 1048576 + 40 * s) }')" 1
}

linear() {  # label seconds-small seconds-large: the ratio, or 1 when both are under a second
  verdict "$1" "$(awk -v a="$3" -v b="$2" 'BEGIN { print (a < 1 && b < 1) ? 1 : a / b }')" 2.5
}

for shape in entries headers; do
  run "$shape-0" $((10 * mb)); none=$secs
  run "$shape-1000" $((10 * mb)); many=$secs
  verdict "10 MB, 1,000 $shape against none: time" "$(awk -v a="$many" -v b="$none" 'BEGIN { print a / b }')" 1.5
done

run plain $((8 * mb)); plain=$secs
run dash $((4 * mb)); dash4=$secs
run dash $((8 * mb)); dash8=$secs
verdict "8 MB dash line refused, against 8 MB of \"a: b\": time" "$(awk -v a="$dash8" -v b="$plain" 'BEGIN { print a / b }')" 3
verdict "dash line at 8 MB against 4 MB: time (linear: 2)" "$(awk -v a="$dash8" -v b="$dash4" 'BEGIN { print a / b }')" 3

run flow $((4 * mb)); flowsecs4=$secs
within_rule "flow line at 4 MB" $((4 * mb))
run flow $((17 * mb / 2)); flowsecs85=$secs
within_rule "flow line at 8.5 MB" $((17 * mb / 2))
verdict "flow line at 8.5 MB against 4 MB: time (linear: 2.1)" "$(awk -v a="$flowsecs85" -v b="$flowsecs4" 'BEGIN { print a / b }')" 3

for shape in mix pnpm; do
  size=$((10 * mb)); [ $shape = pnpm ] && size=$((20 * mb))
  if [ -n "${YAML_SHAPES_BEFORE:-}" ]; then
    line=$("$YAML_SHAPES_BEFORE" "$shape" $size); echo "before: $line"
    bsecs=$(sed -E 's/.*: ([0-9.]+) s,.*/\1/' <<<"$line"); bpeak=$(sed -E 's/.*peak ([0-9]+) KiB.*/\1/' <<<"$line")
    run $shape $size
    verdict "valid $shape against the earlier tree: time" "$(awk -v a="$secs" -v b="$bsecs" 'BEGIN { print a / b }')" 1.1
    verdict "valid $shape against the earlier tree: peak" "$(awk -v a="$peak" -v b="$bpeak" 'BEGIN { print a / b }')" 1.1
  else
    run $shape $size
  fi
done
for shape in 'unclosed-[' 'unclosed-{' 'anchor-[' 'yaml11-[' closed documents toml-tables; do
  for size in $mb $((8 * mb)); do
    run "$shape" $size
    within_rule "$shape at $((size / mb)) MiB" $size
  done
done

run tags $mb; tags1=$secs
run tags $((2 * mb)); tags2=$secs
linear "%TAG lines at 2 MiB against 1 MiB: time" "$tags1" "$tags2"
run reserved $((32 << 10)); reserved32=$secs
run reserved $((64 << 10)); reserved64=$secs
linear "a reserved directive of 64 KiB against 32 KiB: time" "$reserved32" "$reserved64"
