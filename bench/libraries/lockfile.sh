#!/bin/sh
# Builds and runs lockfile_verify_bench: a generated 5,000-entry
# package-lock.json verified by `libraries verify`'s engine beside
# `curl --parallel --parallel-max 16` (needs curl).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
cmake --build "$build" --target lockfile_verify_bench -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
exec "$build/bench/libraries/lockfile_verify_bench" "$@"
