#!/usr/bin/env bash
# The attach's figures, one run: the guest printing a million lines through
# attach-probe in a drained terminal beside a plain local terminal (script
# -qc), and the keystroke round trip over loopback (1000 keys: median and
# p99) beside a local terminal's echo. Needs the build's attach-probe and
# attach-fake: scripts/build.sh -j3 --target attach-probe attach-fake
set -euo pipefail
source "$(dirname "$0")/probe_env.sh"
exec python3 - "$root/bench/develop" "$probe" "$fake" <<'PY'
import os, statistics, sys, time

sys.path.insert(0, sys.argv[1])
from ptybench import cpu, drain_exit, drain_until, spawn as spawn_in, start_fake

probe, fake = sys.argv[2], sys.argv[3]
server, info, env = start_fake(fake, os.path.join("/tmp", "zolva-attach-bench-%d" % os.getpid()))

def spawn(argv):
    return spawn_in(argv, env)

def fake_cpu():
    # utime, stime and those of the reaped children (the guest's bash and
    # what it ran), in seconds.
    with open("/proc/%d/stat" % server.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / os.sysconf("SC_CLK_TCK")

def settled_fake_cpu():
    # The fake's screen model may still be catching up after the stream
    # ended: its CPU counts once it stops rising.
    last = fake_cpu()
    for _ in range(50):
        time.sleep(0.2)
        now = fake_cpu()
        if now == last:
            break
        last = now
    return last

def run(argv, prompt, command):
    pid, fd = spawn(argv)
    drain_until(fd, prompt)
    c0, f0, t0 = cpu(), fake_cpu(), time.monotonic()
    os.write(fd, command)
    wall = drain_exit(pid, fd) - t0
    return wall, cpu() - c0, settled_fake_cpu() - f0

attach = [probe, "--api", info["api"], "--session", info["session"]]
lines = b"yes | head -n 1000000; exit\r"
plain_wall, plain_cpu, _ = run(["script", "-qc", "env PS1='$ ' bash --norc --noprofile -i", "/dev/null"], b"$ ", lines)
# The guest's bash runs in the fake: its CPU counts with the fake, not here.
att_wall, att_cpu, att_fake = run(attach, b"$ ", lines)
print("output, yes | head -n 1000000:")
print("  plain pty (script -qc):     %.2f s wall, %.2f s cpu" % (plain_wall, plain_cpu))
print("  attach-probe (status row):  %.2f s wall, %.2f s cpu (probe only)  ratio %.2fx"
      % (att_wall, att_cpu, att_wall / plain_wall))
print("  attach-fake (guest included): %.2f s cpu" % att_fake)

def round_trips(argv, n=1000):
    pid, fd = spawn(argv)
    drain_until(fd, b"$ ")
    times = []
    for i in range(n):
        key = b"abcdefghijklmnopqrstuvwxyz"[i % 26:i % 26 + 1]
        t0 = time.monotonic()
        os.write(fd, key)
        drain_until(fd, key, 10)
        times.append(time.monotonic() - t0)
    os.write(fd, b"\x15exit\r")
    drain_exit(pid, fd)
    times.sort()
    return statistics.median(times) * 1000, times[int(len(times) * 0.99) - 1] * 1000

lm, lp = round_trips(["script", "-qc", "env PS1='$ ' bash --norc --noprofile -i", "/dev/null"])
am, ap = round_trips(attach)
print("keystroke round trip, 1000 keys:")
print("  local pty echo:  median %.3f ms, p99 %.3f ms" % (lm, lp))
print("  attach-probe:    median %.3f ms, p99 %.3f ms" % (am, ap))
server.stdin.close()
server.wait()
PY
