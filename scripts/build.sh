#!/usr/bin/env bash
# Configures (once) and builds incrementally into build/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
"$here/scripts/deps.sh" >/dev/null
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" "$@" >&2
