#!/usr/bin/env bash
# Regenerates cmake/startup.order, the symbol ordering file of the zolva
# executable's link (static_grpc.cmake): every function of the program that
# the starts people pay most often run, from a callgrind profile of each, in
# the order they first appear (a recursion level's "'2" taken off). The cached credential-helper answer comes
# first, then `zolva version`, `zolva --help` and a family's help; the
# functions with a section of their own go before those in whole objects.
# Usage: cmake/startup_order.sh [program] (needs valgrind; build first with
# ./scripts/build.sh --target zolva, then relink after running this)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(realpath "${1:-$here/build/zolva}")
out="$here/cmake/startup.order"
command -v valgrind >/dev/null || { echo "startup_order.sh: needs valgrind (apt-get install valgrind)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/process_costs.sh
. "$here/bench/process_costs.sh"
helper_with_cached_token "$work" "$bin"

# profile <name> <stdin> <command...>: the functions of the program the run
# executed, mangled, in the order callgrind first names them.
profile() {
  local name=$1 input=$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" --dump-instr=no --dump-line=no \
    --compress-strings=no --compress-pos=no --demangle=no --trace-children=no "$@" <<<"$input" >/dev/null 2>&1 || true
  # "ob=" names the object of the "fn=" lines that follow, "cob=" that of
  # the next "cfn=" (callgrind leaves either out when it does not change).
  awk -v bin="$bin" '
    /^ob=/ { ob = substr($0, 4); next }
    /^cob=/ { cob = substr($0, 5); next }
    /^fn=/ { if (ob == bin) print substr($0, 4); next }
    /^cfn=/ { if ((cob == "" ? ob : cob) == bin) print substr($0, 5); cob = ""; next }
  ' "$work/$name.out" | sed "s/'[0-9]*\$//" | grep -v '^0x' || true
}

{
  profile helper zvr.zolvane.dev "$work/docker-credential-zvr" get
  profile version "" "$bin" version
  profile help "" "$bin" --help
  profile family "" "$bin" iam organizations create --help
} | awk '!seen[$0]++' >"$work/order"
[ -s "$work/order" ] || { echo "startup_order.sh: the profile named no function of $bin" >&2; exit 1; }

# The program's own link again, with a map: which functions have a section
# of their own, so that they go first (startup_order_split.py says why).
builddir=$(dirname "$bin")
link=$(ninja -C "$builddir" -t commands "$(basename "$bin")" | tail -1)
case $link in
  *" -o $(basename "$bin") "*) ;;
  *) echo "startup_order.sh: cannot find the link of $bin in $builddir" >&2; exit 1 ;;
esac
link=${link/ -o $(basename "$bin") / -o $work/mapped -Wl,-Map=$work/link.map }
(cd "$builddir" && eval "$link")
python3 "$here/cmake/startup_order_split.py" "$work/link.map" "$work/order" >"$work/split"
mv "$work/split" "$out"
echo "startup_order.sh: $(wc -l <"$out") functions in $out" >&2
