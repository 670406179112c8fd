#!/usr/bin/env bash
# The workspace upload's figures, one run: a generated 256 MiB tree uploaded
# through attach-probe to the Sessions fake (which only counts what arrives),
# plain and gzip, beside `tar c | gzip -1 > /dev/null` of the same tree; and
# the keystroke round trip (median and p99) of a second attach on the same
# fake while an upload runs (the uploading attach itself reads no keys until
# the session has its workspace). Wall and CPU time for each.
# Needs: scripts/build.sh -j3 --target attach-probe attach-fake
set -euo pipefail
source "$(dirname "$0")/probe_env.sh"
exec python3 - "$root/bench/develop" "$probe" "$fake" "${ZOLVA_UPLOAD_MIB:-256}" <<'PY'
import json, os, random, shutil, statistics, subprocess, sys, threading, time
import urllib.request

sys.path.insert(0, sys.argv[1])
from ptybench import cpu, drain_exit, drain_until as drain_in, spawn as spawn_in, start_fake

probe, fake, mib = sys.argv[2], sys.argv[3], int(sys.argv[4])
work = "/tmp/zolva-upload-bench-%d" % os.getpid()
tree = os.path.join(work, "tree")
home = os.path.join(work, "home")
os.makedirs(home, exist_ok=True)

# The tree: source-like text (compresses about 4:1) and some random bytes,
# in files of 4 KiB to 1 MiB under nested folders.
rng = random.Random(69)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12)))).encode()
         for _ in range(5000)]
total, n = 0, 0
while total < mib << 20:
    d = os.path.join(tree, "d%02d" % (n % 40), "e%02d" % (n % 7))
    os.makedirs(d, exist_ok=True)
    size = rng.choice([4096, 16384, 65536, 262144, 1 << 20])
    if n % 5 == 0:
        data = os.urandom(size)
    else:
        out, length = [], 0
        while length < size:
            line = b" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + b";\n"
            out.append(line)
            length += len(line)
        data = b"".join(out)[:size]
    with open(os.path.join(d, "f%05d.txt" % n), "wb") as f:
        f.write(data)
    total += size
    n += 1
print("tree: %d files, %.1f MiB" % (n, total / 1048576))

def timed(argv, **kw):
    c0, t0 = cpu(), time.monotonic()
    subprocess.run(argv, check=True, **kw)
    return time.monotonic() - t0, cpu() - c0

tar_wall, tar_cpu = timed(["sh", "-c", "tar c -C %s . | gzip -1 > /dev/null" % tree])
plain_tar_wall, plain_tar_cpu = timed(["sh", "-c", "tar c -C %s . > /dev/null" % tree])

server, info, env = start_fake(fake, home)

def side(path, body):
    req = urllib.request.Request(info["side"] + path, data=body.encode(), method="POST")
    urllib.request.urlopen(req).read()

def spawn(argv):
    return spawn_in(argv, env)

def drain_until(fd, want, limit=600):
    return drain_in(fd, want, limit, keep=8192)

def finish(pid, fd):
    os.write(fd, b"exit\r")
    drain_exit(pid, fd)

def upload(gzip):
    opened = {"workspacePending": True}
    if gzip:
        opened["workspaceEncodings"] = ["GZIP"]
    side("/opened?keep=0", json.dumps(opened))
    argv = [probe, "--api", info["api"], "--session", info["session"], "--workspace", tree]
    c0, t0 = cpu(), time.monotonic()
    pid, fd = spawn(argv)
    drain_until(fd, b"Synced ")
    wall = time.monotonic() - t0
    side("/opened", "{}")
    finish(pid, fd)
    return wall, cpu() - c0

def round_trips(stop, times):
    pid, fd = spawn([probe, "--api", info["api"], "--session", info["other"]])
    drain_until(fd, b"$ ")
    i = 0
    while not stop.is_set():
        key = b"abcdefghijklmnopqrstuvwxyz"[i % 26:i % 26 + 1]
        t0 = time.monotonic()
        os.write(fd, key)
        drain_until(fd, key, 30)
        times.append(time.monotonic() - t0)
        i += 1
        if i % 60 == 0:
            os.write(fd, b"\x15")
        time.sleep(0.005)
    os.write(fd, b"\x15")
    finish(pid, fd)

plain_wall, plain_cpu = upload(False)
stop, keys = threading.Event(), []
typist = threading.Thread(target=round_trips, args=(stop, keys))
typist.start()
time.sleep(1.0)
gz_wall, gz_cpu = upload(True)
stop.set()
typist.join()
print("upload of %.0f MiB:" % (total / 1048576))
print("  tar c > /dev/null:             %.2f s wall, %.2f s cpu" % (plain_tar_wall, plain_tar_cpu))
print("  tar c | gzip -1 > /dev/null:   %.2f s wall, %.2f s cpu" % (tar_wall, tar_cpu))
print("  attach-probe, plain:           %.2f s wall, %.2f s cpu (probe only)" % (plain_wall, plain_cpu))
print("  attach-probe, gzip:            %.2f s wall, %.2f s cpu (probe only)  ratio %.2fx of tar|gzip -1"
      % (gz_wall, gz_cpu, gz_wall / tar_wall))
if keys:
    keys.sort()
    print("keystroke round trip of a second attach during the gzip upload, %d keys:" % len(keys))
    print("  median %.3f ms, p99 %.3f ms" % (statistics.median(keys) * 1000,
                                            keys[max(0, int(len(keys) * 0.99) - 1)] * 1000))
server.stdin.close()
server.wait()
shutil.rmtree(work, ignore_errors=True)
PY
