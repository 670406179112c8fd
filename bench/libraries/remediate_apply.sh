#!/bin/sh
# Builds and runs remediate_apply_bench: the apply step over a generated
# 5,000-package npm project with 1,000 candidates and a fake npm that writes
# the synchronised lockfile, beside npm ls --all --package-lock-only --json.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
cmake --build "$build" --target remediate_apply_bench -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
uptime
exec "$build/bench/libraries/remediate_apply_bench" "$@"
