#!/usr/bin/env bash
# Quick start: installs what is missing, builds incrementally, runs zolva.
# The build speaks only when it fails, so the program's own output stands alone.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Set-up messages (package installs on a fresh machine) stay visible.
"$here/scripts/deps.sh" >/dev/null
log=$(mktemp "${TMPDIR:-/tmp}/zolva-build.XXXXXX")
if ! "$here/scripts/build.sh" --target zolva >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
exec "${ZOLVA_BUILD_DIR:-$here/build}/zolva" "$@"
