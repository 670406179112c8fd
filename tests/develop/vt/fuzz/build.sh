#!/usr/bin/env bash
# Builds the libFuzzer target with clang++ (not part of the default build):
#   tests/develop/vt/fuzz/build.sh OUT && OUT -max_total_time=60 -rss_limit_mb=512
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
out=${1:-vt_fuzz}
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root/src" \
  "$root"/src/develop/vt/*.cc "$root"/src/develop/vtsnap/*.cc \
  "$root"/src/base/error.cc "$root"/src/base/gotext.cc \
  "$root/tests/develop/vt/fuzz_entry.cc" "$root/tests/develop/vt/fuzz/vt_fuzz.cc" \
  $(pkg-config --cflags --libs libutf8proc) -lfmt -o "$out"
