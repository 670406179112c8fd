#!/bin/sh
# Builds and runs scope_resets_bench: whole runs of update-hashes before a
# registry whose front resets one scope's requests, or every request.
#   scope_resets.sh [ZOLVA] [RUNS]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
cmake --build "$build" --target scope_resets_bench zolva -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
exec "$build/bench/libraries/scope_resets_bench" "${1:-$build/zolva}" "${2:-1}"
