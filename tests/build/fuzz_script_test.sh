#!/usr/bin/env bash
# scripts/fuzz.sh's command line, read without building: each row is the
# arguments and what the script makes of them (or its refusal and status).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
known=$(mktemp)
trap 'rm -f "$known"' EXIT
printf '%s\n' yaml pnpm oci_documents > "$known"

# What the script would do with these arguments, on one line.
plan() {
  (
    # shellcheck source=../../scripts/fuzz.sh
    . "$here/scripts/fuzz.sh"
    fuzz_parse_args "$@"
    fuzz_select_targets "$known" ${names[@]+"${names[@]}"}
    echo "jobs=${jobs:--} smoke=$smoke long=$long fork=${fork:--} list=$list secs=$secs targets=${targets[*]}"
  ) 2>&1
  echo "status=$?"
}

failures=0
check() {
  local want=$1
  shift
  local got
  got=$(plan "$@" | tr '\n' ' ')
  if [ "$got" != "$want " ]; then
    echo "FAIL: fuzz.sh $*"
    echo "  want: $want"
    echo "  got:  $got"
    failures=$((failures + 1))
  fi
}

all="yaml pnpm oci_documents"
check "jobs=- smoke=0 long=0 fork=- list=0 secs=60 targets=$all status=0"
check "jobs=- smoke=0 long=0 fork=- list=0 secs=30 targets=yaml status=0" yaml 30
check "jobs=- smoke=0 long=0 fork=- list=0 secs=30 targets=yaml status=0" 30 yaml
check "jobs=- smoke=0 long=0 fork=- list=0 secs=60 targets=yaml pnpm status=0" yaml pnpm yaml
check "jobs=6 smoke=1 long=0 fork=- list=0 secs=5 targets=$all status=0" --smoke -j6
check "jobs=6 smoke=1 long=0 fork=- list=0 secs=5 targets=$all status=0" -j 6 --smoke
check "jobs=3 smoke=1 long=0 fork=- list=0 secs=8 targets=pnpm status=0" pnpm --smoke 8 -j3
check "jobs=- smoke=0 long=0 fork=- list=1 secs=60 targets=$all status=0" --list
check "jobs=- smoke=0 long=0 fork=- list=0 secs=90 targets=yaml status=0" yaml 090
check "fuzz.sh: unknown target yam (scripts/fuzz.sh --list names them) status=2" yam 30
check "fuzz.sh: unknown option --smok (usage: scripts/fuzz.sh [-j N] [--smoke | --long] [--fork N] [SECONDS] [TARGET ...] | --list) status=2" --smok
check "jobs=4 smoke=0 long=1 fork=1 list=0 secs=600 targets=$all status=0" --long -j4
check "jobs=- smoke=0 long=1 fork=2 list=0 secs=120 targets=pnpm yaml status=0" pnpm --fork 2 120 --long yaml
check "fuzz.sh: --smoke and --long exclude each other status=2" --smoke --long
check "fuzz.sh: --fork goes with --long status=2" --fork 2 yaml
check "fuzz.sh: --fork needs a number of jobs status=2" --long --fork x
check "fuzz.sh: -j needs a number of jobs status=2" -j --smoke
check "fuzz.sh: -j needs a number of jobs, not x status=2" -jx
check "fuzz.sh: the seconds are given twice: 30 and 40 status=2" 30 40
check "fuzz.sh: the seconds must be above 0 status=2" 0 yaml

if [ $failures -gt 0 ]; then
  echo "$failures of the fuzz.sh command lines read wrong"
  exit 1
fi
echo "fuzz.sh: every command line read as expected"
