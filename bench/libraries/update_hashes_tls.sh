#!/bin/sh
# Builds and runs update_hashes_tls_bench: `zolva libraries update-hashes`
# over HTTPS beside plain HTTP and beside node (update_hashes_node.js) on
# the committed real lockfiles (lockfiles/README.md says where each comes
# from), then counts how often one HTTPS run opens its trust roots (strace,
# when installed).
#   update_hashes_tls.sh [ROUNDS] [LOCKFILE...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
rounds=${1:-7}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- "$here/lockfiles/express-5.3.0.package-lock.json" "$here/lockfiles/gatsby-5.16.1.package-lock.json"
cmake --build "$build" --target update_hashes_tls_bench zolva -j "${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
"$build/bench/libraries/update_hashes_tls_bench" "$build/zolva" "$here/update_hashes_node.js" "$rounds" "$@"
if command -v strace >/dev/null 2>&1; then
  ZOLVA_TLS_BENCH_STRACE=1 "$build/bench/libraries/update_hashes_tls_bench" "$build/zolva" "$here/update_hashes_node.js" 1 "$1"
fi
