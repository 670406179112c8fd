#!/usr/bin/env bash
# Quick start: installs what is missing, builds incrementally, runs zolva.
# On a terminal the build keeps to one progress line (what it builds, step N
# of M); piped, it speaks only when it fails, so the program's own output
# stands alone.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
# Set-up messages (package installs on a fresh machine) stay visible.
"$here/scripts/deps.sh" >/dev/null
log=$(mktemp "${TMPDIR:-/tmp}/zolva-build.XXXXXX")
trap 'rm -f "$log"' EXIT

# progress: shows each "[N/M] what" line of the build over the last one,
# cut to the terminal's width; everything is kept in the log.
progress() {
  local width line
  width=$(tput cols 2>/dev/null || echo 80)
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]]; then
      line="zolva: building, step ${BASH_REMATCH[1]} of ${BASH_REMATCH[2]}: ${BASH_REMATCH[3]}"
      printf '\r\033[K%s' "${line:0:$((width - 1))}" >&2
    fi
  done
}

status=0
if [ -t 2 ]; then
  if [ ! -x "$build/zolva" ]; then
    echo "zolva: first build of the program; this takes a while (about 35 minutes on 2 cores)." >&2
  fi
  "$here/scripts/build.sh" --target zolva 2>&1 | progress || status=$?
  printf '\r\033[K' >&2
else
  "$here/scripts/build.sh" --target zolva >"$log" 2>&1 || status=$?
fi
if [ "$status" -ne 0 ]; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec "$build/zolva" "$@"
