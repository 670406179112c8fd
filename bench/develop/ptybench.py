"""What the attach benchmarks share: programs on a pseudo-terminal of their
own, read until a mark arrives or they end, and the CPU time of the reaped
children."""
import base64, json, os, pty, resource, select, subprocess, time, urllib.request


def cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def start_fake(fake, home):
    """attach-fake serving, the addresses it printed, and the environment of
    a program whose home is `home` (made when missing)."""
    server = subprocess.Popen([fake], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    info = dict(kv.split("=", 1) for kv in server.stdout.readline().split())
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, PS1="$ ")
    env.pop("XDG_CACHE_HOME", None)
    return server, info, env


def bench_setup(argv, defaults, name):
    """What a keys benchmark is run with: argv is the probe, the fake and
    NAME N pairs naming the parts wanted and their counts (`defaults` when
    none). Starts the fake with a home of its own; returns the probe, the
    counts, the fake's process, its addresses, the environment and the home."""
    probe, fake, args = argv[0], argv[1], argv[2:]
    wanted = {args[i]: int(args[i + 1]) for i in range(0, len(args), 2)} if args else dict(defaults)
    home = os.path.join("/tmp", "zolva-%s-bench-%d" % (name, os.getpid()))
    server, info, env = start_fake(fake, home)
    return probe, wanted, server, info, env, home


def spawn(argv, env):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, env)
    return pid, fd


def drain_until(fd, want, limit=120, keep=4096):
    """Reads until `want` is among the last `keep` bytes (or the terminal
    closes); a wait longer than `limit` seconds ends the benchmark."""
    buf, end = b"", time.time() + limit
    while want not in buf:
        r, _, _ = select.select([fd], [], [], max(0, end - time.time()))
        if not r:
            raise SystemExit("timed out waiting for %r after %r" % (want, buf[-300:]))
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        buf = (buf + chunk)[-keep:]
    return buf


def drain_exit(pid, fd):
    """Reads what is left until the program has ended, and reaps it. An
    attach whose shell exited asks how to leave the session: its first row
    is taken, once the page takes keys (it ignores those of its first
    400 ms). Returns when the program's work ended: when it asked, else when
    it ended."""
    tail, answer_at, asked = b"", None, None
    while True:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            tail = (tail + chunk)[-4096:]
            if asked is None and b"The shell exited" in tail:
                asked = time.monotonic()
                answer_at = asked + 0.6
        if answer_at is not None and time.monotonic() >= answer_at:
            try:
                os.write(fd, b"\r")
            except OSError:
                break
            answer_at = time.monotonic() + 2
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            return asked or time.monotonic()
    os.waitpid(pid, 0)
    return asked or time.monotonic()


# What a terminal answers to the queries the program writes to it.
QUERIES = {b"\x1b[c": b"\x1b[?62;22c", b"\x1b[0c": b"\x1b[?62;22c", b"\x1b[6n": b"\x1b[24;1R"}


def fake_post(info, path, body=b""):
    """A request to attach-fake's side channel."""
    urllib.request.urlopen(urllib.request.Request(info["side"] + path, data=body, method="POST")).read()


def fake_typed(info):
    """Every byte the fake's guests were sent as stdin, in order."""
    log = json.loads(urllib.request.urlopen(info["side"] + "/log").read())
    out = b""
    for e in log:
        s = e.get("request", {}).get("stdin")
        if s:
            out += base64.b64decode(s)
    return out


class Term:
    """A program on a terminal of its own: reads its output, answers its
    queries `late` seconds after they came, types for the benchmark."""

    def __init__(self, argv, env, late=0.0):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe(argv[0], argv, env)
        self.out, self.scanned, self.late, self.replies = b"", 0, late, []

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            while self.replies and self.replies[0][0] <= now:
                os.write(self.fd, self.replies.pop(0)[1])
            left = end - now
            if left <= 0:
                return True
            r, _, _ = select.select([self.fd], [], [], min(left, 0.005))
            if not r:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return False
            if not chunk:
                return False
            self.out += chunk
            while True:
                at = self.out.find(b"\x1b", self.scanned)
                if at < 0:
                    self.scanned = len(self.out)
                    break
                rest = self.out[at:at + 4]
                hit = next((q for q in QUERIES if rest.startswith(q)), None)
                if hit:
                    self.replies.append((time.monotonic() + self.late, QUERIES[hit]))
                    self.scanned = at + len(hit)
                elif len(rest) < 4:
                    break
                else:
                    self.scanned = at + 1

    def until(self, mark, limit=15, since=0):
        end = time.monotonic() + limit
        while mark not in self.out[since:]:
            if time.monotonic() > end or not self.pump(0.02):
                # The program may have ended right after writing it.
                return mark in self.out[since:]
        return True

    def type(self, b):
        os.write(self.fd, b)

    def paste(self, b, piece, gap):
        """Types `b` as a terminal hands a paste over: in writes of `piece`
        bytes, `gap` seconds apart."""
        for at in range(0, len(b), piece):
            part = b[at:at + piece]
            while part:
                n = os.write(self.fd, part)
                part = part[n:]
                self.pump(0)
            self.pump(gap)

    def end(self, limit=15):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if not self.pump(0.02):
                break
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.pump(0.3)
                return
        try:
            os.kill(self.pid, 9)
        except OSError:
            pass
        os.waitpid(self.pid, 0)
