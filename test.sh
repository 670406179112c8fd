#!/usr/bin/env bash
# Quick start: installs what is missing, builds, runs every test with ctest.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
"$here/scripts/build.sh"
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
