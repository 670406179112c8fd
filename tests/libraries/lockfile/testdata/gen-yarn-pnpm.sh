#!/usr/bin/env bash
# Regenerates the Yarn Classic, Yarn Berry and pnpm fixtures of this folder
# with the real package managers, installed from the npm registry into a
# cache outside the repository. Same project shape as the other fixtures: a
# scoped package, an npm alias, a file dependency with a non-ASCII folder
# name, and debug@2.6.9 reached at two places.
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tools="${ZOLVA_TOOLS_CACHE:-$HOME/.cache/zolva-tools}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$tools/node_modules/.bin/pnpm" ] || npm install --prefix "$tools" pnpm@9 yarn@1 @yarnpkg/cli-dist@4 >&2
bin="$tools/node_modules/.bin"

project() {  # project DIR
  mkdir -p "$1/lïb-ü"
  echo '{"name":"lib-u","version":"0.0.1"}' > "$1/lïb-ü/package.json"
  cat > "$1/package.json" <<JSON
{
  "name": "fixture-app",
  "version": "1.0.0",
  "private": true,
  "dependencies": {
    "@isaacs/string-locale-compare": "1.1.0",
    "connect": "3.7.0",
    "debug": "^4.3.4",
    "ms-old": "npm:ms@2.0.0",
    "lib-u": "file:./lïb-ü"
  }
}
JSON
}

d="$work/yarn1"; project "$d"
(cd "$d" && YARN_CACHE_FOLDER="$work/y1cache" node "$tools/node_modules/yarn/bin/yarn.js" install --ignore-scripts --non-interactive --no-progress >&2)
mkdir -p "$out/yarn-classic" && cp "$d/yarn.lock" "$out/yarn-classic/yarn.lock"

d="$work/pnpm9"; project "$d"
(cd "$d" && "$bin/pnpm" install --lockfile-only --ignore-scripts --store-dir "$work/pstore" >&2)
mkdir -p "$out/pnpm-v9" && cp "$d/pnpm-lock.yaml" "$out/pnpm-v9/pnpm-lock.yaml"

d="$work/berry"; project "$d"
node -e 'const f=process.argv[1];const p=require(f);p.dependencies["left-pad"]="patch:left-pad@npm%3A1.3.0#~/left-pad.patch";require("fs").writeFileSync(f,JSON.stringify(p,null,2))' "$d/package.json"
printf -- '--- a/index.js\n+++ b/index.js\n@@ -1 +1 @@\n-module.exports = leftPad;\n+module.exports = leftPad; // patched\n' > "$d/left-pad.patch"
echo 'nodeLinker: node-modules' > "$d/.yarnrc.yml"
(cd "$d" && YARN_ENABLE_TELEMETRY=0 YARN_GLOBAL_FOLDER="$work/berryglobal" node "$tools/node_modules/@yarnpkg/cli-dist/bin/yarn.js" install --mode=skip-build >&2) || true
mkdir -p "$out/yarn-berry" && cp "$d/yarn.lock" "$out/yarn-berry/yarn.lock"

# Yarn 3 (lockfile version 6) keys a workspace with the bare ranges other
# workspaces reach it by: "a@1.0.0, a@^1.0.0, a@workspace:packages/a".
t="$tools/yarn3"
[ -f "$t/node_modules/@yarnpkg/cli-dist/bin/yarn.js" ] || npm install --prefix "$t" @yarnpkg/cli-dist@3 >&2
d="$work/yarn3"; mkdir -p "$d/packages/a" "$d/packages/b" "$d/packages/c" "$d/packages/d"
echo '{"name":"root","private":true,"workspaces":["packages/*"],"dependencies":{"a":"1.0.0"}}' > "$d/package.json"
echo '{"name":"a","version":"1.0.0","dependencies":{"ms":"2.1.3"}}' > "$d/packages/a/package.json"
echo '{"name":"b","version":"1.0.0","dependencies":{"a":"^1.0.0","c":"~1.0"}}' > "$d/packages/b/package.json"
echo '{"name":"c","version":"1.0.0","dependencies":{"debug":"2.6.9","@s/d":"^2.0.0"}}' > "$d/packages/c/package.json"
echo '{"name":"@s/d","version":"2.0.0"}' > "$d/packages/d/package.json"
echo 'nodeLinker: node-modules' > "$d/.yarnrc.yml"
(cd "$d" && YARN_ENABLE_TELEMETRY=0 YARN_GLOBAL_FOLDER="$work/y3global" node "$t/node_modules/@yarnpkg/cli-dist/bin/yarn.js" install --mode=skip-build >&2)
mkdir -p "$out/yarn-berry-v6-workspaces" && cp "$d/yarn.lock" "$out/yarn-berry-v6-workspaces/yarn.lock"

# Older pnpm majors (lockfile versions 5.3, 5.4 and 6.0) and Bun 1.1's binary
# bun.lockb, each from its own tool folder. The project adds a development
# dependency and a package with a required peer (ajv-keywords on ajv), which
# gives peer-suffixed package keys.
devAndPeers() {  # devAndPeers DIR
  node -e 'const f=process.argv[1];const p=require(f);p.dependencies["ajv"]="6.12.6";p.dependencies["ajv-keywords"]="3.5.2";p.devDependencies={"is-number":"7.0.0"};require("fs").writeFileSync(f,JSON.stringify(p,null,2)+"\n")' "$1/package.json"
}
# pnpm 6 and 7 fetch nothing on Node 20 (ERR_INVALID_THIS), so they run on
# Node 16, itself from the npm registry.
[ -x "$tools/node16/node_modules/.bin/node" ] || npm install --prefix "$tools/node16" node@16 >&2
for major in 6 7 8; do
  t="$tools/pnpm$major"
  [ -x "$t/node_modules/.bin/pnpm" ] || npm install --prefix "$t" "pnpm@$major" >&2
  runner=node; [ "$major" = 8 ] || runner="$tools/node16/node_modules/.bin/node"
  d="$work/pnpm$major"; project "$d"; devAndPeers "$d"
  (cd "$d" && "$runner" "$t/node_modules/pnpm/bin/pnpm.cjs" install --lockfile-only --ignore-scripts \
    --store-dir "$work/pstore$major" >&2)
  mkdir -p "$out/pnpm-v$major" && cp "$d/pnpm-lock.yaml" "$out/pnpm-v$major/pnpm-lock.yaml"
done

# bun 1.1 writes the binary lockfile by default; `bun bun.lockb` prints it as
# a Yarn v1 lockfile, which is committed beside it.
t="$tools/bun11"
[ -x "$t/node_modules/.bin/bun" ] || npm install --prefix "$t" bun@1.1 >&2
d="$work/bunb"; project "$d"; devAndPeers "$d"
(cd "$d" && BUN_INSTALL_CACHE_DIR="$work/buncache" "$t/node_modules/.bin/bun" install --ignore-scripts --no-progress >&2)
mkdir -p "$out/bun-lockb" && cp "$d/bun.lockb" "$out/bun-lockb/bun.lockb"
(cd "$d" && "$t/node_modules/.bin/bun" --no-config bun.lockb) > "$out/bun-lockb/yarn.lock"
