#!/usr/bin/env bash
# Builds one libFuzzer binary per Python lockfile reader with clang++ and
# runs each for a while, seeded with the test fixtures.
#   tests/libraries/pylockfile/fuzz/run_fuzz.sh [seconds per reader, default 60] [readers...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
seconds=${1:-60}
shift || true
readers=("$@")
[ ${#readers[@]} -gt 0 ] || readers=(pip_tools pipenv poetry pdm uv pylock)
out="${ZOLVA_FUZZ_DIR:-$root/build/fuzz-pylockfile}"
mkdir -p "$out/obj"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       $(pkg-config --cflags tomlplusplus re2) -I"$root/src" -I"$root/tests/libraries/pylockfile")
objs=()
for src in "$root"/src/base/*.cc "$root"/src/libraries/pylockfile/*.cc \
           "$root"/tests/libraries/pylockfile/fuzz/fuzz_targets.cc; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cc).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then clang++ "${flags[@]}" -c "$src" -o "$obj"; fi
  objs+=("$obj")
done
libs=($(pkg-config --libs tomlplusplus re2 libutf8proc) -lfmt -lcrypto)
declare -A seeds=([pip_tools]="requirements-uv-export.txt" [pipenv]="Pipfile.lock"
  [poetry]="poetry.lock poetry-old-layout.lock" [pdm]="pdm.lock" [uv]="uv.lock"
  [pylock]="pylock-pdm.toml pylock-pipenv.toml pylock-shared-names.toml pylock-inline-sdists.toml")
for reader in "${readers[@]}"; do
  bin="$out/pylockfile_fuzz_$reader"
  clang++ "${flags[@]}" -fsanitize=fuzzer -DFUZZ_READER="\"$reader\"" \
    "$root/tests/libraries/pylockfile/fuzz/fuzz_main.cc" "${objs[@]}" "${libs[@]}" -o "$bin"
  corpus="$out/corpus_$reader"
  mkdir -p "$corpus"
  for seed in ${seeds[$reader]}; do cp "$root/tests/libraries/pylockfile/testdata/$seed" "$corpus/"; done
  echo "== $reader: ${seconds}s"
  (cd "$out" && "$bin" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 "$corpus" 2>&1) |
    grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)|ERROR|SUMMARY" || true
done
