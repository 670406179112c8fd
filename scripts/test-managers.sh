#!/usr/bin/env bash
# Installs the pinned JavaScript package managers that the remediation tests
# run for real (pnpm 10 and 11, Yarn 1, Yarn 4, Bun, Deno), and the libraries
# some tests load with node (@yarnpkg/lockfile), from the npm registry into a
# cache outside the repository, one folder each, a manager with a bin/ of its
# own. Idempotent: a manager already in place is left alone. Tests
# find the folders under $ZOLVA_DEPS_CACHE/managers (default
# ~/.cache/zolva-deps/managers) and skip a manager that is missing.
# --print-dir: only print the cache folder.
set -euo pipefail

cache="${ZOLVA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zolva-deps}/managers"
if [ "${1-}" = "--print-dir" ]; then
  echo "$cache"
  exit 0
fi

command -v npm >/dev/null 2>&1 || { echo "test-managers: npm is required" >&2; exit 1; }

# label  package@version  executable inside the installed package  name
# [the platform package whose executable takes the place of the first]
managers=(
  "pnpm10 pnpm@10.34.10 node_modules/pnpm/bin/pnpm.cjs pnpm"
  "yarn1 yarn@1.22.22 node_modules/yarn/bin/yarn.js yarn"
  "yarn4 @yarnpkg/cli-dist@4.18.1 node_modules/@yarnpkg/cli-dist/bin/yarn.js yarn"
)
# pnpm 11 needs a newer Node.js than Debian's, and Bun and Deno are native:
# their platform packages carry standalone executables.
case "$(uname -m)" in
  x86_64)
    managers+=("pnpm11 @pnpm/exe@11.0.1 node_modules/@pnpm/exe/pnpm pnpm @pnpm/linux-x64")
    bun_pkg=@oven/bun-linux-x64
    grep -qw avx2 /proc/cpuinfo 2>/dev/null || bun_pkg=@oven/bun-linux-x64-baseline
    managers+=("bun $bun_pkg@1.4.5 node_modules/$bun_pkg/bin/bun bun")
    managers+=("deno @deno/linux-x64-glibc@2.9.6 node_modules/@deno/linux-x64-glibc/deno deno")
    ;;
  aarch64)
    managers+=("pnpm11 @pnpm/exe@11.0.1 node_modules/@pnpm/exe/pnpm pnpm @pnpm/linux-arm64")
    managers+=("bun @oven/bun-linux-aarch64@1.4.5 node_modules/@oven/bun-linux-aarch64/bin/bun bun")
    managers+=("deno @deno/linux-arm64-glibc@2.9.6 node_modules/@deno/linux-arm64-glibc/deno deno")
    ;;
esac

failed=0
for entry in "${managers[@]}"; do
  platform=""
  read -r label spec exe name platform <<<"$entry"
  dir="$cache/$label"
  stamp="$dir/.installed-$(echo "$spec" | tr '/@' '__')"
  if [ -f "$stamp" ] && [ -x "$dir/bin/$name" ]; then continue; fi
  echo "test-managers: installing $spec" >&2
  rm -rf "$dir"
  mkdir -p "$dir/bin"
  # Lifecycle scripts stay off: the platform packages carry the binaries.
  if ! npm install --silent --no-audit --no-fund --ignore-scripts --no-save --prefix "$dir" "$spec" >&2; then
    echo "test-managers: could not install $spec; its tests will skip" >&2
    rm -rf "$dir"
    failed=1
    continue
  fi
  # @pnpm/exe's own install script would put the platform executable in
  # place of its stub; it runs beside the package's dist/.
  if [ -n "${platform-}" ]; then
    cp "$dir/node_modules/$platform/pnpm" "$dir/$exe"
  fi
  chmod +x "$dir/$exe" 2>/dev/null || true
  ln -sf "$dir/$exe" "$dir/bin/$name"
  touch "$stamp"
done
# Libraries the tests load with node, beside the managers: label and
# package@version, installed the same way into a folder of their own.
libraries=(
  "yarn-lockfile @yarnpkg/lockfile@1.1.0"
)
for entry in "${libraries[@]}"; do
  read -r label spec <<<"$entry"
  dir="$cache/$label"
  stamp="$dir/.installed-$(echo "$spec" | tr '/@' '__')"
  if [ -f "$stamp" ]; then continue; fi
  echo "test-managers: installing $spec" >&2
  rm -rf "$dir"
  mkdir -p "$dir"
  if ! npm install --silent --no-audit --no-fund --ignore-scripts --no-save --prefix "$dir" "$spec" >&2; then
    echo "test-managers: could not install $spec; its tests will skip" >&2
    rm -rf "$dir"
    failed=1
    continue
  fi
  touch "$stamp"
done
echo "$cache"
exit $failed
