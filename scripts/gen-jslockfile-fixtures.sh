#!/usr/bin/env bash
# Regenerates the JavaScript lockfile fixtures under
# tests/libraries/lockfile/testdata with the real package managers: npm (on
# the machine), npm 6 (for lockfileVersion 1 with tarball URLs), Bun and Deno,
# installed from the npm registry into a cache outside the repository.
# The projects have a scoped package, an npm alias, a workspace, a git and a
# file dependency (with a non-ASCII folder name), and one package (debug@2.6.9)
# installed at two paths.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$here/tests/libraries/lockfile/testdata"
tools="${ZOLVA_TOOLS_CACHE:-$HOME/.cache/zolva-tools}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$tools/node_modules/.bin/bun" ] || npm install --prefix "$tools" bun deno >&2
[ -x "$tools/npm6/node_modules/.bin/npm" ] || npm install --prefix "$tools/npm6" npm@6 >&2
export PATH="$tools/node_modules/.bin:$PATH"

# A local git repository stands in for a hosted one (no network but npm's).
git_repo=/tmp/zolva-git/gitlib
if [ ! -d "$git_repo/.git" ]; then
  mkdir -p "$git_repo"
  (cd "$git_repo" && git init -q &&
    echo '{"name":"gitlib","version":"0.1.0","main":"index.js"}' > package.json &&
    echo 'module.exports=1' > index.js && git add . &&
    git -c user.email=fixtures@example.invalid -c user.name=fixtures commit -qm init)
fi

project() {  # project DIR [workspaces]
  mkdir -p "$1/lïb-ü"
  echo '{"name":"lib-u","version":"0.0.1","description":"bibliothèque"}' > "$1/lïb-ü/package.json"
  local ws=''
  if [ "${2:-}" = workspaces ]; then
    ws='"workspaces": ["packages/*"],'
    mkdir -p "$1/packages/app"
    echo '{"name":"app","version":"0.2.0","dependencies":{"is-number":"7.0.0"}}' > "$1/packages/app/package.json"
  fi
  cat > "$1/package.json" <<JSON
{
  "name": "fixture-app",
  "version": "1.0.0",
  "private": true,
  $ws
  "dependencies": {
    "@isaacs/string-locale-compare": "1.1.0",
    "connect": "3.7.0",
    "debug": "^4.3.4",
    "ms-old": "npm:ms@2.0.0",
    "gitlib": "git+file://$git_repo",
    "lib-u": "file:./lïb-ü"
  }
}
JSON
}

npm_flags=(--ignore-scripts --no-audit --no-fund)
for v in 3 2 1; do
  d="$work/npm$v"; project "$d" workspaces
  (cd "$d" && npm install --package-lock-only --lockfile-version=$v "${npm_flags[@]}" >&2)
done
d="$work/npm6"; project "$d"
(cd "$d" && "$tools/npm6/node_modules/.bin/npm" install --package-lock-only --ignore-scripts --no-audit >&2)
d="$work/shrink"; project "$d" workspaces
(cd "$d" && npm install --package-lock-only "${npm_flags[@]}" >&2 && npm shrinkwrap >&2)
d="$work/bun"; project "$d" workspaces
(cd "$d" && bun install --lockfile-only >&2)
d="$work/deno"; mkdir -p "$d"
cat > "$d/package.json" <<'JSON'
{
  "name": "deno-fixture",
  "version": "1.0.0",
  "dependencies": {
    "@isaacs/string-locale-compare": "1.1.0",
    "connect": "3.7.0",
    "debug": "^4.3.4",
    "ms-old": "npm:ms@2.0.0"
  }
}
JSON
(cd "$d" && deno install >&2)
# A Deno workspace whose member a imports member b: Deno records no
# specifier for "jsr:@s/b@1", which the workspace itself defines.
d="$work/deno-ws"; mkdir -p "$d/a" "$d/b"
echo '{"workspace": ["./a", "./b"]}' > "$d/deno.json"
echo '{"name":"@s/a","version":"1.0.0","exports":"./mod.ts","imports":{"@s/b":"jsr:@s/b@^1.0.0","ms":"npm:ms@2.1.3"}}' > "$d/a/deno.json"
echo 'import b from "@s/b"; import ms from "ms"; export default () => ms(b());' > "$d/a/mod.ts"
echo '{"name":"@s/b","version":"1.0.0","exports":"./mod.ts","imports":{"debug":"npm:debug@2.6.9"}}' > "$d/b/deno.json"
echo 'import debug from "debug"; export default () => { debug("x"); return 1000; };' > "$d/b/mod.ts"
(cd "$d" && deno install >&2)

cp "$work/npm3/package-lock.json" "$out/npm-v3/"
cp "$work/npm2/package-lock.json" "$out/npm-v2/"
cp "$work/npm1/package-lock.json" "$out/npm-v1-noresolved/"
cp "$work/npm6/package-lock.json" "$out/npm-v1/"
cp "$work/shrink/npm-shrinkwrap.json" "$out/npm-shrinkwrap/"
cp "$work/bun/bun.lock" "$out/bun/"
cp "$work/deno/deno.lock" "$out/deno/"
mkdir -p "$out/deno-workspace" && cp "$work/deno-ws/deno.lock" "$out/deno-workspace/"
