#!/usr/bin/env bash
# Regenerates this project with the real package managers (npm from the
# system, the others from scripts/test-managers.sh), from the npm registry:
# the four tarballs as `npm pack` fetches them, and each manager's own
# lockfile. Then the forms older writers left, as the tests need them: npm's
# entry of ms with neither tarball URL nor hash and its wrappy with a sha1
# alone, and Yarn's once whose only hash is the sha1 of its URL (Yarn before
# 1.10 wrote no integrity line). pnpm 11 writes the same pnpm-lock.yaml as
# pnpm 10.
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
managers=$("$out/../../../../../scripts/test-managers.sh" --print-dir)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/tarballs"
(cd "$out/tarballs" && for p in once@1.4.0 wrappy@1.0.2 @isaacs/string-locale-compare@1.1.0 ms@2.1.3; do npm pack --silent "$p"; done)
for m in npm pnpm yarn bun; do mkdir -p "$work/$m" && cp "$out/package.json" "$work/$m/"; done
(cd "$work/npm" && npm install --package-lock-only --ignore-scripts --no-audit --no-fund >&2)
(cd "$work/pnpm" && "$managers/pnpm10/bin/pnpm" install --lockfile-only --ignore-scripts >&2)
(cd "$work/yarn" && "$managers/yarn1/bin/yarn" install --ignore-scripts --non-interactive --no-progress >&2)
(cd "$work/bun" && "$managers/bun/bin/bun" install --lockfile-only --ignore-scripts >&2)
cp "$work/pnpm/pnpm-lock.yaml" "$work/bun/bun.lock" "$out/"
wrappy=$(printf 'sha1-%s' "$(openssl dgst -sha1 -binary "$out/tarballs/wrappy-1.0.2.tgz" | base64 -w0)")
node -e '
const fs = require("fs"), [file, wrappy] = process.argv.slice(1), lock = JSON.parse(fs.readFileSync(file));
const ms = lock.packages["node_modules/ms"];
delete ms.resolved;
delete ms.integrity;
lock.packages["node_modules/wrappy"].integrity = wrappy;
fs.writeFileSync(file, JSON.stringify(lock, null, 2) + "\n");' "$work/npm/package-lock.json" "$wrappy"
cp "$work/npm/package-lock.json" "$out/"
awk 'BEGIN { once = 0 } /^once@/ { once = 1 } /^$/ { once = 0 } !(once && /^  integrity /)' "$work/yarn/yarn.lock" > "$out/yarn.lock"
