#!/usr/bin/env bash
# Whole-process cost of `zolva iam identities list` (table and JSON) against
# the local fake holding N identities (default 20000; claim matches, static
# keys and AWS identities in turn) and M role bindings (default 40000).
# Usage: [FORMATS="table json"] bench/iam/list_identities.sh [identities] [bindings] [runs]
# (build first: ./scripts/build.sh zolva iam_role_bindings_fake_server)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
FORMATS="${FORMATS:-table json}" LISTING=identities exec "$here/list_role_bindings.sh" "${2:-40000}" "${1:-20000}" "${3:-3}"
