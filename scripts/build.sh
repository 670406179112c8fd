#!/usr/bin/env bash
# Configures (once) and builds incrementally into build/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
"$here/scripts/deps.sh" >/dev/null
# Paths relative to the checkout in ccache's keys, so other checkouts of the
# same tree (worktrees, CI's clone) share the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Depend mode takes the headers from the compiler's own -MD list instead of
# running the preprocessor a second time on every miss.
export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
# The units that reuse a precompiled header (cmake/pch.cmake) are cached
# too: the .gch is made moments before them, and the macros it holds are in
# its own key.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" "$@" >&2
