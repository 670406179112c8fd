#!/usr/bin/env bash
# Quick start: installs what is missing, builds, runs every test with ctest.
# The build shows its progress as ninja does: one status line on a terminal,
# a line per step when piped (CI's log).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
if [ ! -f "$build/build.ninja" ]; then
  echo "test.sh: first build of the program and its tests; this takes a while." >&2
fi
"$here/scripts/build.sh"
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
