# Sourced by the attach benchmarks: the checkout in $root, the build's
# attach-probe and attach-fake in $probe and $fake (build them with
# scripts/build.sh -j3 --target attach-probe attach-fake); prints the load.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${ZOLVA_BUILD_DIR:-$root/build}
probe=$build/tests/develop/attach/probe/attach-probe
fake=$build/tests/develop/attach/probe/attach-fake
for b in "$probe" "$fake"; do
  [[ -x $b ]] || { echo "missing $b; build attach-probe and attach-fake first" >&2; exit 1; }
done
echo "load: $(uptime)"
