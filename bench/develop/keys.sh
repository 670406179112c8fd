#!/usr/bin/env bash
# The session's keys, measured through attach-probe on a terminal of its own
# against attach-fake (a bash guest), the terminal answering the program's
# queries as a terminal does:
#   pastes  N pastes of 1 to 4 segments of 1,400 bytes with random pauses of
#           0 to 300 ms between them, each ending in Ctrl+] q or a line "~."
#           written last on its own: menus opened and bytes lost.
#   lone    after a paste, 3 s of a held arrow (ESC[A every 30 ms) or of
#           mouse motion (12 bytes every 16 ms), then a lone Ctrl+]: menus
#           opened, of N each.
#   detach  N detaches through the menu (Ctrl+], 600 ms, d) while the guest
#           asks the terminal for its attributes every 10 ms and the terminal
#           answers 30 ms late: runs that left a reply in the shell after.
#   typed   N runs of Ctrl+] and d typed 20 to 80 ms apart: runs detached.
# Usage: keys.sh [pastes N] [lone N] [detach N] [typed N]  (default: all, 100 10 20 10)
# Needs the build's attach-probe and attach-fake:
#   scripts/build.sh -j3 --target attach-probe attach-fake
set -euo pipefail
source "$(dirname "$0")/probe_env.sh"
exec python3 - "$root/bench/develop" "$probe" "$fake" "$@" <<'PY'
import random, sys, threading, time

sys.path.insert(0, sys.argv[1])
from ptybench import Term as TermIn, bench_setup, fake_post, fake_typed

probe, wanted, server, info, env, _ = bench_setup(
    sys.argv[2:], {"pastes": 100, "lone": 10, "detach": 20, "typed": 10}, "keys")
rng = random.Random(146)


def post(path, body=b""):
    fake_post(info, path, body)


def typed():
    return fake_typed(info)


def Term(argv, late=0.0):
    return TermIn(argv, env, late)


attach = [probe, "--api", info["api"], "--session", info["session"]]


def pastes(n):
    t = Term(attach)
    assert t.until(b"$ "), t.out[-300:]
    menus = lost = 0
    for i in range(n):
        segs = [b"\x15#" + bytes([97 + i % 26]) * 1398 for _ in range(rng.randint(1, 4))]
        if i % 2:
            segs[-1] = segs[-1][:-1] + b"\n"
        want = b"".join(segs) + (b"~." if i % 2 else b"\x1dq")
        before = len(typed())
        mark = len(t.out)
        for j, s in enumerate(segs + [want[-2:]]):
            if j:
                t.pump(rng.randint(0, 300) / 1000)
            t.type(s)
        end = time.monotonic() + 5
        while time.monotonic() < end and len(typed()) - before < len(want):
            t.pump(0.1)
        t.pump(0.3)
        got = typed()[before:]
        if got != want:
            lost += 1
            print("  paste %d: %d of %d bytes reached the guest" % (i, len(got), len(want)))
        if b"Session menu" in t.out[mark:]:
            menus += 1
            t.type(b"\x1b")
            t.pump(0.5)
    t.type(b"\x15exit\r")
    t.end()
    return menus, lost


def lone(kind, n):
    each, every = (b"\x1b[A", 0.030) if kind == "arrows" else (b"\x1b[<35;40;12M", 0.016)
    t = Term(attach)
    assert t.until(b"$ "), t.out[-300:]
    opened = 0
    for _ in range(n):
        t.type(b"\x15#" + b"p" * 1398)
        end = time.monotonic() + 3
        while time.monotonic() < end:
            t.pump(every)
            t.type(each)
        t.pump(0.05)
        mark = len(t.out)
        t.type(b"\x1d")
        if t.until(b"Session menu", 2, mark):
            opened += 1
            t.type(b"\x1b")
            t.pump(0.5)
        t.type(b"\x15")
        t.pump(0.3)
    t.type(b"\x15exit\r")
    t.end()
    return opened


def shell_after(before_d):
    """Ctrl+], a pause, d, with the guest probing every 10 ms; then what the
    shell after the program reads from the terminal."""
    script = ("%s; stty -icanon -echo min 0 time 3; printf 'LEFT['; cat -v; printf ']END'"
              % " ".join("'%s'" % a for a in attach))
    t = Term(["sh", "-c", script], late=0.03)
    # Attached again, the session's screen comes back: a fresh prompt shows
    # that the guest reads keys.
    assert t.until(b"Attached to"), t.out[-300:]
    mark = len(t.out)
    t.type(b"\r")
    assert t.until(b"$ ", 15, mark), t.out[-300:]
    probing = [True]

    def asks():
        while probing[0]:
            post("/inject?session=%s&kind=stdout" % info["session"], b"\x1b[c")
            time.sleep(0.01)

    th = threading.Thread(target=asks)
    th.start()
    t.type(b"\x1d")
    t.pump(before_d)
    t.type(b"d")
    detached = t.until(b"Return with", 10)
    probing[0] = False
    th.join()
    t.until(b"]END", 10)
    t.end()
    left = t.out[t.out.rfind(b"LEFT[") + 5:t.out.rfind(b"]END")] if b"]END" in t.out else b"?"
    return detached, left


results = {}
if "pastes" in wanted:
    results["pastes"] = pastes(wanted["pastes"])
    print("pastes: %d, menus opened %d, pastes that did not reach the guest whole %d" % (wanted["pastes"], *results["pastes"]))
if "lone" in wanted:
    for kind in ("arrows", "mouse"):
        print("lone Ctrl+] after 3 s of %s: menu opened %d of %d" % (kind, lone(kind, wanted["lone"]), wanted["lone"]))
if "detach" in wanted:
    stray = 0
    for _ in range(wanted["detach"]):
        detached, left = shell_after(0.6)
        if not detached or left:
            stray += 1
            print("  stray: detached=%s left=%r" % (detached, left))
    print("detaches through the menu while probed every 10 ms: %d of %d left a reply in the shell" % (stray, wanted["detach"]))
if "typed" in wanted:
    ok = 0
    for _ in range(wanted["typed"]):
        detached, left = shell_after(rng.randint(20, 80) / 1000)
        ok += detached and not left
    print("Ctrl+] and d typed 20-80 ms apart: detached cleanly %d of %d" % (ok, wanted["typed"]))
server.stdin.close()
server.wait()
PY
