#!/bin/sh
# Builds and runs update_hashes_bench: RunJS on a generated 10,000-entry
# package-lock.json beside a `node -e` edit of the same file (when node is
# installed), and the whole `zolva libraries update-hashes` process on the
# loopback registry.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
cmake --build "$build" --target update_hashes_bench zolva -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
exec "$build/bench/libraries/update_hashes_bench" "$build/zolva" "$@"
