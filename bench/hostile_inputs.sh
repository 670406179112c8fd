#!/usr/bin/env bash
# What a cloned repository or a careless machine can hand the program's
# readers of outside YAML and JSON: a 1 MB alias bomb and 1 MB documents
# nested 100,000 deep, each where a reader takes it (./zolva/config.yaml,
# --config, Docker's config.json, skills-lock.json). Prints each reader's
# wall time and peak memory, and whether it stayed within 2 s and 100 MB.
# Usage: bench/hostile_inputs.sh (build first: ./scripts/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="${ZOLVA_BIN:-$here/build/zolva}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.config" "$work/home/.docker" "$work/project/zolva" "$work/bin"
ln -s "$bin" "$work/bin/zolva"

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
mb = 1 << 20
# Nine aliases of the level below per level: 9^n nodes once expanded,
# padded with more levels until the text is 1 MB.
lines, i = ["a0: &a0 [x, x, x, x, x, x, x, x, x]"], 1
while sum(len(l) + 1 for l in lines) < mb:
    prev = "*a%d" % (i - 1)
    lines.append("a%d: &a%d [%s]" % (i, i, ", ".join([prev] * 9)))
    i += 1
open(work + "/bomb.yaml", "w").write("\n".join(lines) + "\n")
deep_yaml = "a: " + "[" * 100000 + "]" * 100000
open(work + "/deep.yaml", "w").write(deep_yaml + " " * (mb - len(deep_yaml)) + "\n")
deep_json = '{"auths":' + '{"a":' * 100000 + "{}" + "}" * 100000 + "}"
open(work + "/deep.json", "w").write(deep_json + " " * max(0, mb - len(deep_json)))
PY

measure() {  # label, cwd, command...: wall seconds and peak KiB of one run
  local label=$1 dir=$2
  shift 2
  local out
  out=$(cd "$dir" && env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" PATH="$work/bin:/usr/bin:/bin" \
    /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null </dev/null | tail -1 || true)
  read -r secs kib <<<"$out"
  local ok=yes
  awk -v s="$secs" -v k="$kib" 'BEGIN { exit !(s <= 2 && k <= 100 * 1024) }' || ok=NO
  printf '%-44s %6.2f s %8d KiB  within 2 s and 100 MB: %s\n' "$label" "$secs" "$kib" "$ok"
}

cp "$work/bomb.yaml" "$work/project/zolva/config.yaml"
measure "./zolva/config.yaml, 1 MB alias bomb" "$work/project" "$bin" version
cp "$work/deep.yaml" "$work/project/zolva/config.yaml"
measure "./zolva/config.yaml, 100,000 deep" "$work/project" "$bin" version
rm "$work/project/zolva/config.yaml"
measure "--config, 1 MB alias bomb" "$work/project" "$bin" --config "$work/bomb.yaml" version
cp "$work/deep.json" "$work/home/.docker/config.json"
measure "Docker config.json, 100,000 deep" "$work/project" "$bin" auth configure docker
rm -f "$work/bin/docker-credential-zvr.exe" "$work/bin/docker-credential-zvr"
cp "$work/deep.json" "$work/project/skills-lock.json"
mkdir -p "$work/project/.agents/skills/lint"  # uninstalled first, then the lock is read
measure "skills-lock.json, 100,000 deep" "$work/project" "$bin" skills uninstall lint -y -a claude-code
