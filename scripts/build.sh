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
# ZOLVA_WERROR=ON (CI's setting) makes every compiler warning an error; the
# folder is configured again when the setting changes.
settings=()
[ -n "${ZOLVA_WERROR:-}" ] && settings+=("-DZOLVA_WERROR=$ZOLVA_WERROR")
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${settings[@]+"${settings[@]}"} >&2
elif [ -n "${ZOLVA_WERROR:-}" ] && ! grep -qx "ZOLVA_WERROR:BOOL=$ZOLVA_WERROR" "$build/CMakeCache.txt"; then
  cmake -S "$here" -B "$build" "${settings[@]}" >&2
fi
if ! cmake --build "$build" "$@" >&2; then
  # An edit that breaks one of the libraries' unity groups fails their check
  # (cmake/unity.cmake) and marks them stale; the next build runs CMake,
  # which groups them again. That build is tried once, here.
  if [ "$build/unity/stale" -nt "$build/build.ninja" ]; then
    echo "build.sh: the unity groups changed; building again." >&2
    cmake --build "$build" "$@" >&2
  else
    exit 1
  fi
fi
