#!/usr/bin/env bash
# The session menu against what users paste and what terminals and links put
# beside its key, through attach-probe against attach-fake (a bash guest):
#   pages    N rounds of the table of pastes into the open menu (1 KiB,
#            10 KiB, 100 KiB; plain and bracketed; 4,096-byte reads, and
#            1,400-byte reads 8 ms apart), and a 10 KiB paste into the
#            Rename page: bytes of them that reached the guest.
#   prefix   N reads holding a report, a reply, a key or several, then
#            Ctrl+] (the table cycled): menus opened; and N such reads ending
#            in Ctrl+] d, each on an attach of its own: detaches.
#   short    N pastes of 20 to 255 bytes in one read each, unbracketed, with
#            Ctrl+] and a line "~." inside them: pastes that reached the
#            guest whole; and N holding no other Ctrl+] and ending in
#            Ctrl+] q: menus opened (too short for the paste rule, such a
#            read is keys).
#   paste    in a tmux pane: N times a 500-line script pasted with
#            paste-buffer -p into the open menu, and N times without -p:
#            bytes that reached the guest.
#   detach   in a tmux pane: N times C-] d sent at once while the guest asks
#            the terminal for its attributes every 10 ms: detaches, and runs
#            that left a reply in the shell after.
#   mosh     through mosh-client and mosh-server on 127.0.0.1 in a tmux
#            pane, the guest reporting mouse motion: N times Ctrl+] amid
#            motion reports (one every 16 ms): menus opened.
# Usage: menu.sh [pages N] [prefix N] [short N] [paste N] [detach N] [mosh N]
#        (default: all, 1 20 16 20 20 10); MENU_BENCH_DEBUG=1 prints the pane
#        of a tmux run that failed.
# Needs the build's attach-probe and attach-fake (scripts/build.sh --target
# attach-probe attach-fake), tmux, and for mosh Debian's mosh package.
set -euo pipefail
source "$(dirname "$0")/probe_env.sh"
exec python3 - "$root/bench/develop" "$probe" "$fake" "$@" <<'PY'
import os, re, shutil, subprocess, sys, threading, time

sys.path.insert(0, sys.argv[1])
from ptybench import Term, bench_setup, fake_post, fake_typed

probe, wanted, server, info, env, home = bench_setup(
    sys.argv[2:], {"pages": 1, "prefix": 20, "short": 16, "paste": 20, "detach": 20, "mosh": 10}, "menu")
attach = [probe, "--api", info["api"], "--session", info["session"]]
HOLD = 0.9  # past the paste rule's 800 ms hold


def sent():
    return fake_typed(info)


def script(size):
    """`size` bytes of shell lines, as a user pastes a script."""
    out, i = b"", 0
    while len(out) < size:
        out += b"echo pasted-line-%05d\n" % i
        i += 1
    return out[:size]


def line_runs(t, n):
    """Types a line; true once the guest ran it (the menu is closed)."""
    mark = len(t.out)
    t.type(b"\x15echo ba''ck-%d\r" % n)
    return t.until(b"back-%d\r\n" % n, 10, mark)


def pages(rounds):
    t = Term(attach, env)
    assert t.until(b"$ "), t.out[-300:]
    leaked = runs = n = 0
    for _ in range(rounds):
        for size in (1024, 10240, 102400):
            for bracketed in (False, True):
                for piece, gap in ((4096, 0.002), (1400, 0.008)):
                    mark = len(t.out)
                    t.type(b"\x1d")
                    assert t.until(b"Session menu", 10, mark), t.out[-300:]
                    before = len(sent())
                    text = script(size)
                    if bracketed:
                        text = b"\x1b[200~" + text + b"\x1b[201~"
                    t.paste(text, piece, gap)
                    t.pump(HOLD)
                    got = len(sent()) - before
                    n += 1
                    runs += 1
                    if not line_runs(t, n):
                        print("  %d bytes %s in %d-byte reads: a line typed after it did not run" % (size, "bracketed" if bracketed else "plain", piece))
                    if got:
                        leaked += got
                        print("  %d bytes %s in %d-byte reads: %d bytes reached the guest" % (size, "bracketed" if bracketed else "plain", piece, got))
        mark = len(t.out)
        t.type(b"\x1d")
        assert t.until(b"Session menu", 10, mark)
        t.type(b"n")
        assert t.until(b"A new name", 10, mark)
        before = len(sent())
        t.paste(script(10240), 1400, 0.008)
        t.pump(HOLD)
        t.type(b"\x1b")
        t.pump(0.3)
        t.type(b"\x1b")
        t.pump(0.3)
        got = len(sent()) - before
        n += 1
        runs += 1
        line_runs(t, n)
        if got:
            leaked += got
            print("  10 KiB into the Rename page: %d bytes reached the guest" % got)
    t.type(b"\x15exit\r")
    t.end()
    return runs, leaked


PREFIXES = [
    ("mouse motion", b"\x1b[<35;10;5M"),
    ("a focus report", b"\x1b[I"),
    ("an arrow", b"\x1b[A"),
    ("a key", b"a"),
    ("several keys", b"ls -l"),
    ("three device-attributes replies", b"\x1b[?62;22c" * 3),
    ("a cursor-position reply and mouse motion", b"\x1b[24;1R\x1b[<35;11;5M\x1b[<35;12;5M"),
]


def prefix(n):
    t = Term(attach, env)
    assert t.until(b"$ "), t.out[-300:]
    opened = delivered = 0
    for i in range(n):
        name, before = PREFIXES[i % len(PREFIXES)]
        mark, had = len(t.out), len(sent())
        t.type(before + b"\x1d")
        if t.until(b"Session menu", 3, mark):
            opened += 1
        else:
            print("  %s: no menu" % name)
        t.pump(0.2)
        delivered += sent()[had:] == before
        t.type(b"\x1b")
        t.pump(0.3)
        t.type(b"\x15")
        t.pump(0.2)
    t.type(b"\x15exit\r")
    t.end()
    detached = 0
    for i in range(n):
        name, before = PREFIXES[i % len(PREFIXES)]
        t = Term(attach, env)
        # Attached again, the session's screen comes back: a fresh prompt
        # shows that the guest reads keys.
        assert t.until(b"Attached to"), t.out[-300:]
        mark = len(t.out)
        t.type(b"\x15\r")
        assert t.until(b"$ ", 15, mark), t.out[-300:]
        t.type(before + b"\x1dd")
        if t.until(b"Return with", 10):
            detached += 1
        else:
            print("  %s, Ctrl+] d: still attached" % name)
        t.end()
    return opened, delivered, detached


def short(n):
    t = Term(attach, env)
    assert t.until(b"$ "), t.out[-300:]
    whole = menus = 0
    for i in range(2 * n):
        size = 20 + (235 * i) // max(2 * n - 1, 1)
        body = (b"#" + b"x" * size)[:size - 8]
        ending = i >= n
        text = b"\x15" + body[:len(body) // 2] + b"\x1d" + body[len(body) // 2:] + b"\n~.x\n"
        if ending:
            text = b"\x15" + body + b"\x1dq"
        mark, had = len(t.out), len(sent())
        t.type(text)
        t.pump(0.5)
        if b"Session menu" in t.out[mark:]:
            menus += ending
            t.type(b"\x1b")
            t.pump(0.3)
        elif not ending:
            whole += sent()[had:] == text
        t.type(b"\x15")
        t.pump(0.2)
    t.type(b"\x15exit\r")
    t.end()
    return whole, menus


class Pane:
    """A command in a tmux pane of 80 by 24 on a server of its own."""

    def __init__(self, command, sock):
        self.sock = sock
        self.tmux("new-session", "-d", "-x", "80", "-y", "24", command)

    def tmux(self, *a, stdin=None):
        return subprocess.run(["tmux", "-S", self.sock, "-f", "/dev/null", *a], input=stdin,
                              capture_output=True, env=env).stdout

    def keys(self, *k):
        self.tmux("send-keys", *k)

    def hex(self, b):
        self.tmux("send-keys", "-H", *["%02x" % c for c in b])

    def screen(self):
        return self.tmux("capture-pane", "-p").decode("utf-8", "replace")

    def shows(self, text, limit=10):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if text in self.screen():
                return True
            time.sleep(0.05)
        return False

    def close(self):
        self.tmux("kill-server")


def shell_cmd(argv):
    return " ".join("'%s'" % a for a in argv)


def attach_cmd():
    return "HOME=%s PS1='$ ' %s" % (home, shell_cmd(attach))


def tmux_paste(n):
    lines = b"".join(b"echo script line %03d of the pasted script\n" % i for i in range(500))
    buf = os.path.join(home, "script.txt")
    open(buf, "wb").write(lines)
    results = {}
    for bracket in (True, False):
        p = Pane(attach_cmd() + "; sleep 30", os.path.join(home, "paste.sock"))
        assert p.shows("$"), p.screen()
        leaked = 0
        for i in range(n):
            p.keys("C-]")
            assert p.shows("Session menu"), p.screen()
            before = len(sent())
            p.tmux("load-buffer", buf)
            p.tmux("paste-buffer", *(["-p"] if bracket else []))
            time.sleep(HOLD + 1.0)
            got = len(sent()) - before
            leaked += got
            if got:
                print("  paste-buffer%s: %d bytes reached the guest" % (" -p" if bracket else "", got))
            p.keys("C-u", "echo ba''ck-%d" % i, "Enter")
            if not p.shows("back-%d" % i, 10):
                print("  paste-buffer: a line typed after it did not run")
                if os.environ.get("MENU_BENCH_DEBUG"):
                    print(p.screen())
                p.keys("Escape")
                time.sleep(0.5)
        results[bracket] = leaked
        p.keys("C-u", "exit", "Enter")
        time.sleep(1)
        p.close()
    return len(lines), results


def tmux_detach(n):
    detached = stray = 0
    for i in range(n):
        cmd = ("%s; stty -icanon -echo min 0 time 3; printf 'LEFT['; cat -v; printf ']END'; sleep 30"
               % attach_cmd())
        p = Pane(cmd, os.path.join(home, "detach.sock"))
        if not p.shows("$"):
            print("  run %d: never attached" % i)
            if os.environ.get("MENU_BENCH_DEBUG"):
                print(p.screen())
            p.close()
            continue
        p.keys("C-u", "Enter")
        time.sleep(0.3)
        probing = [True]

        def asks():
            while probing[0]:
                fake_post(info, "/inject?session=%s&kind=stdout" % info["session"], b"\x1b[c")
                time.sleep(0.01)

        th = threading.Thread(target=asks)
        th.start()
        time.sleep(0.5)
        p.keys("C-]", "d")
        ok = p.shows("Return with", 10)
        probing[0] = False
        th.join()
        p.shows("]END", 10)
        screen = p.screen()
        m = re.search(r"LEFT\[(.*?)\]END", screen, re.S)
        left = m.group(1) if m else "?"
        detached += ok
        if left:
            stray += 1
        if not ok or left:
            print("  run %d: detached=%s left=%r" % (i, ok, left))
        p.close()
        # The detach parks the session; the next run attaches again.
        time.sleep(0.3)
    return detached, stray


def mosh(n):
    if not shutil.which("mosh-server") or not shutil.which("mosh-client"):
        print("mosh: mosh-server or mosh-client missing (Debian's mosh package)")
        return None
    menv = dict(env, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    out = subprocess.run(["mosh-server", "new", "-s", "-i", "127.0.0.1", "-p", "60100:60199", "--", "sh", "-c",
                          attach_cmd()], capture_output=True, env=menv).stdout.decode()
    m = re.search(r"MOSH CONNECT (\d+) (\S+)", out)
    assert m, out
    p = Pane("MOSH_KEY=%s LANG=C.UTF-8 LC_ALL=C.UTF-8 mosh-client 127.0.0.1 %s" % (m.group(2), m.group(1)),
             os.path.join(home, "mosh.sock"))
    assert p.shows("$", 20), p.screen()
    # The guest turns mouse reporting on and reads what comes.
    p.keys("printf '\\033[?1003h\\033[?1006h'; cat >/dev/null", "Enter")
    time.sleep(1)
    moving = [True]
    x = [10]

    def motion():
        while moving[0]:
            x[0] = x[0] % 70 + 1
            p.hex(b"\x1b[<35;%d;5M" % x[0])
            time.sleep(0.016)

    th = threading.Thread(target=motion)
    th.start()
    opened = 0
    for i in range(n):
        time.sleep(0.5)
        p.hex(b"\x1b[<35;40;6M\x1d\x1b[<35;41;6M")
        if p.shows("Session menu", 3):
            opened += 1
        else:
            print("  run %d: no menu" % i)
        p.keys("Escape")
        time.sleep(0.7)
    moving[0] = False
    th.join()
    p.keys("C-c")
    time.sleep(0.3)
    p.keys("printf '\\033[?1003l\\033[?1006l'; exit", "Enter")
    time.sleep(1)
    p.close()
    return opened


if "pages" in wanted:
    runs, leaked = pages(wanted["pages"])
    print("pastes into an open page: %d, bytes that reached the guest %d" % (runs, leaked))
if "prefix" in wanted:
    opened, delivered, detached = prefix(wanted["prefix"])
    k = wanted["prefix"]
    print("Ctrl+] after a prefix in its read: menu opened %d of %d, earlier bytes delivered %d of %d" % (opened, k, delivered, k))
    print("Ctrl+] d after a prefix in its read: detached %d of %d" % (detached, k))
if "short" in wanted:
    whole, menus = short(wanted["short"])
    k = wanted["short"]
    print("short pastes of 20-255 bytes holding Ctrl+] and a line ~.: %d of %d reached the guest whole" % (whole, k))
    print("short pastes ending in their only Ctrl+] and q: menu opened %d of %d" % (menus, k))
if "paste" in wanted:
    size, leaked = tmux_paste(wanted["paste"])
    for bracket in leaked:
        print("tmux paste-buffer%s of a 500-line script (%d bytes) into the open menu, %d times: bytes that reached the guest %d"
              % (" -p" if bracket else "", size, wanted["paste"], leaked[bracket]))
if "detach" in wanted:
    detached, stray = tmux_detach(wanted["detach"])
    print("tmux C-] d while the guest probes every 10 ms: detached %d of %d, %d left a reply in the shell"
          % (detached, wanted["detach"], stray))
if "mosh" in wanted:
    opened = mosh(wanted["mosh"])
    if opened is not None:
        print("mosh, Ctrl+] amid mouse motion: menu opened %d of %d" % (opened, wanted["mosh"]))
server.stdin.close()
server.wait()
PY
