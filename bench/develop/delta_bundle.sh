#!/usr/bin/env bash
# The workspace delta beside git's own transport of the same content: a
# checkout the size of a mid-sized C project's (3,500 source files, 300
# commits of history) standing 200 commits beyond the base, with a 40 MiB
# untracked file. The delta (`workspace-probe delta DIR BASE`, the planner
# and the stream) is timed against
#   git bundle create - HEAD --not BASE   plus   tar -cf - <the delta's files>
# where the delta's files (those that differ from the base, and the
# untracked ones) are listed before the clock starts. Each side runs RUNS
# times (default 9); the medians of wall time and of CPU time (user+sys of
# every process of the side) are printed with the ratios, and the bytes.
# Usage: bench/develop/delta_bundle.sh [workdir]
# Needs: scripts/build.sh --target workspace-probe
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/bench/develop/workdir.sh" "${1:-}" delta-bundle-bench

if [ ! -d "$repo/.git" ]; then
  git init -q "$repo"
  # The history as one fast-import stream: 3,500 files of C-like text in
  # 120 folders, 100 commits before the base and 200 beyond it, each
  # editing a handful of files, so the pack holds deltas as a real one does.
  python3 - <<'PY' | git -C "$repo" fast-import --quiet
import random, sys
rng = random.Random(136)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 10))) for _ in range(4000)]
def line():
    return "    " + " ".join(rng.choice(words) for _ in range(rng.randint(2, 9))) + ";\n"
files = {}
for i in range(3500):
    path = "src/d%03d/f%04d.c" % (i % 120, i)
    files[path] = [line() for _ in range(rng.randint(40, 400))]
out = sys.stdout
def blob(text):  # ASCII only: its length in characters is its length in bytes
    out.write("data %d\n%s\n" % (len(text), text))
def commit(n, paths):
    out.write("commit refs/heads/main\nmark :%d\ncommitter Bench <bench@example.com> %d +0000\n" % (n + 1, 1700000000 + n))
    msg = "change %d\n" % n
    out.write("data %d\n%s" % (len(msg), msg))
    if n > 0:
        out.write("from :%d\n" % n)
    for p in paths:
        out.write("M 100644 inline %s\n" % p)
        blob("".join(files[p]))
    out.write("\n")
commit(0, sorted(files))
names = sorted(files)
for n in range(1, 300):
    touched = rng.sample(names, rng.randint(2, 8))
    for p in touched:
        body = files[p]
        for _ in range(rng.randint(1, 6)):
            at = rng.randrange(len(body))
            if rng.random() < 0.3:
                del body[at]
            else:
                body.insert(at, line())
    commit(n, touched)
PY
  git -C "$repo" reset -q --hard main
  base_commit=$(git -C "$repo" rev-list --reverse main | sed -n 100p)
  echo "$base_commit" >"$work/base"
  head -c $((40 << 20)) /dev/urandom >"$repo/untracked.bin"
  git -C "$repo" gc -q
fi
base=$(cat "$work/base")
cd "$repo"
# The delta's tree: every path that differs from the base, and the untracked ones.
{ git diff -z --name-only --no-renames "$base"; git ls-files -z --others --exclude-standard; } >"$work/list"

exec python3 - "$probe" "$base" "$work/list" "${RUNS:-9}" <<'PY'
import glob, os, resource, statistics, subprocess, sys, time
probe, base, listing, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sides = {
    "delta": f"'{probe}' delta . {base} | wc -c",
    "bundle+tar": f"git bundle create -q - HEAD --not {base} | wc -c; tar --null -T '{listing}' -cf - | wc -c",
}

def refreshed():
    # As a checkout is after any git command that writes the index: no
    # entry racily clean, so listings trust the files' stat data.
    time.sleep(1.1)
    subprocess.run(["git", "update-index", "-q", "--really-refresh"], check=False)

def racy():
    # As right after a clone or a checkout: the files and the index written
    # in the same second, so every listing that compares the working tree
    # hashes the files again (the bundle and the tar compare nothing).
    for _ in range(20):
        t0 = int(time.time())
        now = time.time()
        for f in glob.glob("src/*/*.c"):
            os.utime(f, (now, now))
        subprocess.run(["git", "update-index", "-q", "--really-refresh"], check=False)
        if int(time.time()) == t0:
            return
    raise SystemExit("could not make the index racy")

def once(cmd):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    out = subprocess.run(["bash", "-c", cmd], check=True, capture_output=True, text=True).stdout
    wall = time.monotonic() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    return wall, cpu, sum(int(x) for x in out.split())

print("load: " + open("/proc/loadavg").read().strip())
for state, prepare in (("index refreshed", refreshed), ("index racy", racy)):
    prepare()
    for cmd in sides.values():
        once(cmd)  # warm the page cache
    got = {k: [] for k in sides}
    for _ in range(runs):
        for k, cmd in sides.items():  # interleaved, so load falls on both alike
            got[k].append(once(cmd))
    print(state + ":")
    med = {}
    for k, rs in got.items():
        wall = statistics.median(r[0] for r in rs)
        cpu = statistics.median(r[1] for r in rs)
        med[k] = (wall, cpu, rs[0][2])
        print("  %-11s wall %.3f s (%.3f-%.3f)  cpu %.3f s  %d bytes" %
              (k, wall, min(r[0] for r in rs), max(r[0] for r in rs), cpu, rs[0][2]))
    d, p = med["delta"], med["bundle+tar"]
    print("  ratio delta/(bundle+tar): wall %.2fx  cpu %.2fx  size %.2fx" % (d[0] / p[0], d[1] / p[1], d[2] / p[2]))
print("load: " + open("/proc/loadavg").read().strip())
PY
