#!/usr/bin/env bash
# Fuzzes the bundle, trusted-root and TUF metadata parsers through scripts/fuzz.sh for
# SECONDS_PER_TARGET (default 60) each.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
exec "$root/scripts/fuzz.sh" "${SECONDS_PER_TARGET:-60}" sigstore_bundle sigstore_trusted_root sigstore_tuf_metadata
