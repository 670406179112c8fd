#!/bin/sh
# Builds and runs remediate_plan_bench: remediate-probe plan over a generated
# 5,000-package npm project with 1,000 candidates, beside
# npm ls --all --package-lock-only --json on the same project.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
cmake --build "$build" --target remediate_plan_bench remediate-probe -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
uptime
exec "$build/bench/libraries/remediate_plan_bench" "$build/tests/libraries/remediate_probe/remediate-probe" "$@"
