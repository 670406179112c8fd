#!/usr/bin/env bash
# Fuzzes the Python lockfile readers through scripts/fuzz.sh (one libFuzzer
# program per reader, seeded with the test fixtures).
#   tests/libraries/pylockfile/fuzz/run_fuzz.sh [seconds per reader, default 60] [readers...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
seconds=${1:-60}
shift || true
readers=("$@")
[ ${#readers[@]} -gt 0 ] || readers=(pip_tools pipenv poetry pdm uv pylock)
exec "$root/scripts/fuzz.sh" "$seconds" "${readers[@]/#/pylockfile_}"
