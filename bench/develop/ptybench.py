"""What the attach benchmarks share: programs on a pseudo-terminal of their
own, read until a mark arrives or they end, and the CPU time of the reaped
children."""
import os, pty, resource, select, subprocess, time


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
