#!/usr/bin/env bash
# Regenerates this project with the real package managers (npm from the
# system, the others from scripts/test-managers.sh), from the npm registry:
# the two tarballs as `npm pack` fetches them, and each manager's own
# lockfile of a project that depends on is-number both under its own name
# and under two aliases, one of the same version and one of another.
# berry/ holds Yarn 4's.
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
managers=$("$out/../../../../../scripts/test-managers.sh" --print-dir)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/tarballs" "$out/berry"
(cd "$out/tarballs" && for p in is-number@7.0.0 is-number@6.0.0; do npm pack --silent "$p"; done)
for m in npm pnpm yarn yarn4 bun; do mkdir -p "$work/$m" && cp "$out/package.json" "$work/$m/"; done
(cd "$work/npm" && npm install --package-lock-only --ignore-scripts --no-audit --no-fund \
  --omit-lockfile-registry-resolved=false >&2)
(cd "$work/pnpm" && "$managers/pnpm10/bin/pnpm" install --lockfile-only --ignore-scripts >&2)
(cd "$work/yarn" && "$managers/yarn1/bin/yarn" install --ignore-scripts --non-interactive --no-progress >&2)
(cd "$work/yarn4" && touch yarn.lock && YARN_ENABLE_TELEMETRY=0 YARN_ENABLE_GLOBAL_CACHE=0 \
  "$managers/yarn4/bin/yarn" install --mode=update-lockfile >&2)
(cd "$work/bun" && "$managers/bun/bin/bun" install --lockfile-only --ignore-scripts >&2)
cp "$work/npm/package-lock.json" "$work/pnpm/pnpm-lock.yaml" "$work/yarn/yarn.lock" "$work/bun/bun.lock" "$out/"
cp "$work/yarn4/yarn.lock" "$out/berry/"
