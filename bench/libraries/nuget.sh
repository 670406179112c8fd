#!/bin/sh
# Merge, effect and chain of a generated NuGet config of 20,000 sources
# (about 4 MiB) beside xmllint --noout on the same file, in one run. The
# chain reads the config again as the parent folder's file.
# Usage: bench/libraries/nuget.sh [BUILD_DIR]   (default: build)
set -eu
build=${1:-build}
bin=$build/bench/libraries/nuget_config_run
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/zolva-nuget-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/work"
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<configuration>'
  echo '  <packageSources>'
  i=0
  while [ $i -lt 20000 ]; do
    printf '    <add key="source-%05d" value="https://feeds.example.test/team-%05d/nuget/v3/index.json?x=%s" />\n' \
      $i $i "&amp;padding-padding-padding-padding-padding-padding-padding-padding-padding-padding-padding-padding"
    i=$((i + 1))
  done
  echo '  </packageSources>'
  echo '  <packageSourceMapping><packageSource key="source-00001"><package pattern="*" /></packageSource></packageSourceMapping>'
  echo '</configuration>'
} > "$dir/work/nuget.config"
head -c 4194000 "$dir/work/nuget.config" > /dev/null
printf 'file: %d bytes\n' "$(wc -c < "$dir/work/nuget.config")"

seconds() { # command... -> elapsed seconds
  start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
cp "$dir/work/nuget.config" "$dir/nuget.config"
ours=$(seconds "$bin" "$dir/work/nuget.config")
theirs=$(seconds xmllint --noout "$dir/work/nuget.config")
"$bin" "$dir/work/nuget.config"
printf '%-40s %6.3f s\n' "merge + effect + chain (2 reads)" "$ours"
printf '%-40s %6.3f s\n' "xmllint --noout" "$theirs"
printf '  ratio (xmllint/ours): %.2f\n' "$(echo "$theirs / $ours" | bc -l)"
