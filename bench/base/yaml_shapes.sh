#!/usr/bin/env bash
# The YAML reader's cost by shape and size, each read in a process of its
# own (bench/base/yaml_shapes.cc): time against the text's size, and peak
# memory per input byte flat across sizes. Prints each run and the ratios
# the reader is held to:
#   - 1,000 mended places cost at most 1.5x a file of the same size with none;
#   - an 8 MB line of dashes is refused in at most 3x the time of reading
#     8 MB of "a: b" lines;
#   - a flow line's peak is at most ~150 B per input byte at 8.5 MB, and
#     within 1.2x of its peak per byte at 4 MB;
#   - the dash line and the flow line take time linear in their size
#     (generously: at most 3x for about twice the bytes);
#   - a line of unclosed '[' or '{' peaks at most 64 MiB + 40 B per input
#     byte, at 1 MiB and 8 MiB.
# It also prints the peak per input byte of a valid 10 MB mix of real
# shapes and of a 20 MB pnpm lockfile, to be seen when it moves.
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

run flow $((4 * mb)); flow4=$per; flowsecs4=$secs
run flow $((17 * mb / 2)); flow85=$per; flowsecs85=$secs
verdict "flow line at 8.5 MB: peak per input byte" "$flow85" 150
verdict "flow line at 8.5 MB against 4 MB: peak per input byte" "$(awk -v a="$flow85" -v b="$flow4" 'BEGIN { print a / b }')" 1.2
verdict "flow line at 8.5 MB against 4 MB: time (linear: 2.1)" "$(awk -v a="$flowsecs85" -v b="$flowsecs4" 'BEGIN { print a / b }')" 3

run mix $((10 * mb))
run pnpm $((20 * mb))
for shape in 'unclosed-[' 'unclosed-{'; do
  for size in $mb $((8 * mb)); do
    run "$shape" $size
    verdict "$shape at $((size / mb)) MiB: peak over 64 MiB + 40 B a byte" \
      "$(awk -v p="$peak" -v s="$size" 'BEGIN { print p * 1024 / (64 * 1048576 + 40 * s) }')" 1
  done
done
