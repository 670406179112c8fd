#!/usr/bin/env bash
# Compiler launcher of bench/build.sh: runs one compile or link and appends its
# CPU seconds (user + sys), peak memory and output to $ZOLVA_BUILD_TIMES.
# With ZOLVA_BUILD_CHAIN set, runs that launcher (ccache) in front.
set -u
out="?"
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[$i]}" = "-o" ] && out="${args[$((i + 1))]:-?}"
done
tmp=$(mktemp "${TMPDIR:-/tmp}/zolva-tu.XXXXXX")
# shellcheck disable=SC2086
/usr/bin/time -f '%U %S %M' -o "$tmp" ${ZOLVA_BUILD_CHAIN:-} "$@"
rc=$?
if [ -n "${ZOLVA_BUILD_TIMES:-}" ]; then
  read -r user sys rss <"$(tail -n 1 "$tmp" >"$tmp.l" && echo "$tmp.l")" || true
  # A failed or killed run prints a status line first; the last line holds the figures.
  printf '%s %s %s\n' "$(awk -v u="${user:-0}" -v s="${sys:-0}" 'BEGIN {printf "%.2f", u + s}')" "${rss:-0}" "$out" >>"$ZOLVA_BUILD_TIMES"
fi
rm -f "$tmp" "$tmp.l"
exit $rc
