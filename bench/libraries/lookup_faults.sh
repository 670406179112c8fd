#!/bin/sh
# Builds and runs lookup_faults_bench: whole runs of update-hashes and
# verify against loopback registries that heal or fail, beside
# curl --retry-connrefused on the same fronts.
#   lookup_faults.sh [ENTRIES] [ZOLVA] [REAL_LOCKFILE]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
cmake --build "$build" --target lookup_faults_bench zolva zolva_fake_resolver -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
exec "$build/bench/libraries/lookup_faults_bench" "${2:-$build/zolva}" "$build/tests/fake/resolver/libzolva_fake_resolver.so" \
  "${1:-935}" "${3:-$root/bench/libraries/lockfiles/gatsby-5.16.1.package-lock.json}"
