#!/usr/bin/env bash
# Quick start: installs what is missing, builds incrementally, runs zolva.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/scripts/build.sh" --target zolva
exec "${ZOLVA_BUILD_DIR:-$here/build}/zolva" "$@"
