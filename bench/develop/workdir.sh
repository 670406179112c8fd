# Sourced by the workspace benchmarks right after they set $here (the
# checkout), with the script's work folder argument (may be empty) and a
# name for a fresh one: the probe ($WORKSPACE_PROBE, else the build's; the
# run stops before anything is made when it is missing), the work folder,
# the checkout's place in it, and a git configuration of the work folder's
# own.
probe="${WORKSPACE_PROBE:-$here/build/tests/develop/workspace/probe/workspace-probe}"
[[ -x $probe ]] || { echo "missing $probe; build workspace-probe first" >&2; exit 1; }
work="${1:-$(mktemp -d "/tmp/$2-XXXXXX")}"
mkdir -p "$work"
repo="$work/repo"
export GIT_CONFIG_GLOBAL="$work/gitconfig" GIT_CONFIG_NOSYSTEM=1
printf '[user]\n\tname = Bench\n\temail = bench@example.com\n[init]\n\tdefaultBranch = main\n' >"$GIT_CONFIG_GLOBAL"
