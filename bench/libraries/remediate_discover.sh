#!/bin/sh
# Builds and runs remediate_discover_bench: remediate-probe discover over a
# generated 5,000-package package-lock.json against the loopback registry,
# beside curl --parallel --parallel-max 16 fetching the same URLs from it.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
cmake --build "$build" --target remediate_discover_bench remediate-probe -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
exec "$build/bench/libraries/remediate_discover_bench" "$build/tests/libraries/remediate_probe/remediate-probe" "$@"
