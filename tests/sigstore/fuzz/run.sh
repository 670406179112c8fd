#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ (address and undefined-behaviour
# sanitizers) and runs each for SECONDS_PER_TARGET (default 60), starting from
# the seeds the seeded test writes (build the normal tree first).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="${FUZZ_OUT:-$root/build/fuzz}"
seconds="${SECONDS_PER_TARGET:-60}"
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
mkdir -p "$out"
ZOLVA_FUZZ_SEEDS="$out/seeds" "$root/build/tests/sigstore/sigstore_test" --gtest_filter='FuzzInputsTest.*' >/dev/null
# The build tree holds the generated pinned-root include.
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root/src" -I"$here" -I"$root/build/src/sigstore")
srcs=("$root"/src/base/*.cc "$root"/src/sigstore/*.cc "$here/fuzz_targets.cc")
libs=(-lfmt -lcrypto -lcurl -lre2 -lutf8proc -lyaml -lpthread)
# The shared sources are compiled once, FUZZ_JOBS (default 3) at a time.
objs=()
for src in "${srcs[@]}"; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "${src%.cc}").o"
  mkdir -p "$out/obj"
  objs+=("$obj")
  while [ "$(jobs -rp | wc -l)" -ge "${FUZZ_JOBS:-3}" ]; do wait -n; done
  clang++ "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$obj" &
done
wait
for target in ${FUZZ_TARGETS:-bundle trusted_root tuf_metadata}; do
  clang++ "${flags[@]}" "${objs[@]}" "$here/${target}_fuzzer.cc" "${libs[@]}" -o "$out/${target}_fuzzer"
  corpus="$out/${target}_corpus"
  mkdir -p "$corpus"
  cp -n "$out/seeds/$target"/* "$corpus"/ 2>/dev/null || true
  "$out/${target}_fuzzer" -max_total_time="$seconds" -max_len=65536 "$corpus"
done
