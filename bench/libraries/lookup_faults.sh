#!/bin/sh
# Builds and runs lookup_faults_bench: whole runs of update-hashes and
# verify against loopback registries that heal or fail, beside
# curl --retry-connrefused on the same fronts.
#   lookup_faults.sh [ENTRIES] [ZOLVA]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
cmake --build "$build" --target lookup_faults_bench zolva zolva_fake_resolver -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
exec "$build/bench/libraries/lookup_faults_bench" "${2:-$build/zolva}" "$build/tests/fake/resolver/libzolva_fake_resolver.so" \
  "${1:-935}"
