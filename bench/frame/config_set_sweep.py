#!/usr/bin/env python3
"""Sets thousands of generated texts with `zolva config set` and reads each
saved file back with the YAML readers users have: ruamel.yaml (safe, YAML
1.2) and PyYAML (safe, YAML 1.1).

  config_set_sweep.py [--count N] [--seed N] [--jobs N] [--show N] [--keep DIR]

Each text goes into a file of its own that already holds keys the program
does not know, written by a user in every quoting (`date: "2024-01-01"`,
`code: '0X1F'`, `word: plain`); after the set, each reader must give the
text back as a string at default.group and the user's keys unchanged, and
the file must keep the user's quotes. The program is build/zolva
(ZOLVA names another). Prints, per family, how many sets succeeded with
the user's quotes kept ("set") and how many texts each reader read back
equal, and --show that many of the texts that did not; exits 1 when any
did not. --keep leaves the files in DIR (cNNNNN.yaml, the NNNNNth text)
with texts.json, the texts in order, for other readers.

Families (each text built from seeded random pieces):
  words      null and boolean words of YAML 1.1 and 1.2 in every case form
  numbers    integers, radix prefixes in both cases, floats, .inf and .nan
             spellings, sexagesimal, underscores, signs
  dates      dates and timestamps of every form a reader takes, and near ones
  indicators texts that start with or hold YAML's indicators
  blanks     blanks and tabs at either end or within, line breaks
  unicode    other scripts, emoji, NEL, the line and paragraph separators,
             a byte order mark, C0 and C1 controls, noncharacters
  mixed      two or three pieces of the families above joined
"""
import argparse
import collections
import concurrent.futures
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ZOLVA = os.environ.get("ZOLVA", os.path.join(HERE, "..", "..", "build", "zolva"))

USER_KEYS = 'date: "2024-01-01"\ncode: \'0X1F\'\nword: plain\n'
USER_VALUES = {"date": "2024-01-01", "code": "0X1F", "word": "plain"}


def words(r):
    w = r.choice(["y", "n", "yes", "no", "on", "off", "true", "false", "null", "nil", "none", "~"])
    mode = r.randrange(4)
    if mode == 0:
        return w.upper()
    if mode == 1:
        return w.capitalize()
    if mode == 2:
        return "".join(c.upper() if r.random() < 0.5 else c for c in w)
    return w


def digits(r, n=None):
    return "".join(r.choice("0123456789") for _ in range(n or r.randint(1, 5)))


def numbers(r):
    sign = r.choice(["", "", "+", "-"])
    forms = [
        lambda: digits(r),
        lambda: "0" + r.choice("xX") + "".join(r.choice("0123456789abcdefABCDEF_") for _ in range(r.randint(1, 4))),
        lambda: "0" + r.choice("oO") + "".join(r.choice("01234567_") for _ in range(r.randint(1, 4))),
        lambda: "0" + r.choice("bB") + "".join(r.choice("01_") for _ in range(r.randint(1, 6))),
        lambda: "0" + "".join(r.choice("01234567") for _ in range(r.randint(1, 4))),
        lambda: digits(r) + "_" + digits(r, 3),
        lambda: digits(r) + "." + digits(r),
        lambda: "." + digits(r),
        lambda: digits(r) + ".",
        lambda: digits(r) + r.choice("eE") + r.choice(["", "+", "-"]) + digits(r, 2),
        lambda: digits(r) + "." + digits(r) + r.choice("eE") + r.choice(["+", "-"]) + digits(r, 2),
        lambda: r.choice([".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN", "inf", "nan", "Infinity", ".iNf"]),
        lambda: ":".join([digits(r, r.randint(1, 3))] + [digits(r, 2) for _ in range(r.randint(1, 3))]),
        lambda: digits(r) + ":" + digits(r, 2) + "." + digits(r, 2),
        lambda: digits(r) + "." + digits(r) + "." + digits(r),
        # Near forms: a letter where a number has none, after a prefix or not.
        lambda: digits(r) + r.choice("abcdefghmnopstuvwxyzABCDEFXZ") + r.choice(["", digits(r)]),
        lambda: "0" + r.choice("xXoObB") + r.choice(["1G", "1p3", "_", "", "1.5", "z"]),
        lambda: r.choice(["inf", "Inf", "infinity", "nan", "NaN"]) + r.choice(["", "1"]),
        lambda: "." + digits(r) + r.choice(["e", "E"]) + r.choice(["", "x", "+1"]),
    ]
    return sign + r.choice(forms)()


def dates(r):
    y, m, d = digits(r, 4), r.choice(["01", "1", "12", "9"]), r.choice(["01", "1", "31", "7"])
    t = "%s:%s:%s" % (r.choice(["0", "09", "21"]), digits(r, 2), digits(r, 2))
    forms = [
        lambda: "%s-%s-%s" % (y, m.zfill(2), d.zfill(2)),
        lambda: "%s-%s-%s" % (y, m, d),
        lambda: "%s-%s-%s%s%s" % (y, m, d, r.choice(["T", "t", " ", "  ", "\t"]), t),
        lambda: "%s-%s-%sT%s.%s%s" % (y, m, d, t, digits(r, 2), r.choice(["Z", "z", "+01:00", "-5", " -05:00", ""])),
        lambda: "%s-%s" % (y, m),
        lambda: "%s/%s/%s" % (y, m, d),
        lambda: "%s-%s-%s %s" % (y, m, d, r.choice(["eve", "x", "T"])),
    ]
    return r.choice(forms)()


def indicators(r):
    ind = r.choice(list("-?:,[]{}#&*!|>'\"%@`=<~") + ["<<", "---", "...", ": ", " #", "- ", "? "])
    word = r.choice(["a", "x1", "b c", "", "=", "1"])
    mode = r.randrange(3)
    if mode == 0:
        return ind + word
    if mode == 1:
        return word + ind
    return word + ind + r.choice(["a", "1", ""])


def blanks(r):
    core = r.choice(["a", "two words", "1", "yes", "", "x: y"])
    b = lambda: r.choice([" ", "  ", "\t", "\n", "\r\n", "\r", " \n "])
    return r.choice([b() + core, core + b(), core + b() + core, b() + core + b()])


def unicode(r):
    chars = ["\u00e9", "\u65e5\u672c", "\U0001F600", "\u0645\u0631", "\u00a0", "\u0085", "\u2028", "\u2029",
             "\ufeff", "\u0080", "\u009f", "\u007f", "\u0001", "\u001b", "\u0007", "\ufdd0", "\ufffe", "\uffff",
             "\U0001fffe", "\u200b", "\u202e", "\u3000", "\uff11"]
    pieces = [r.choice(chars + ["a", "1", " ", "-"]) for _ in range(r.randint(1, 4))]
    return "".join(pieces)


FAMILIES = collections.OrderedDict(
    (f.__name__, f) for f in (words, numbers, dates, indicators, blanks, unicode))


def mixed(r):
    return r.choice(["", " ", ":", ".", "-", "_"]).join(
        FAMILIES[r.choice(list(FAMILIES))](r) for _ in range(r.randint(2, 3)))


FAMILIES["mixed"] = mixed


def generate(count, seed):
    r = random.Random(seed)
    seen, out = set(), []
    names = list(FAMILIES)
    tries = 0
    while len(out) < count and tries < count * 50:
        # The families in turn; one that has given all its texts gives way.
        family = names[tries % len(names)]
        tries += 1
        text = FAMILIES[family](r)
        # What an argument cannot hold, or the command refuses by design.
        if text == "" or "\0" in text or text in seen:
            continue
        seen.add(text)
        out.append((family, text))
    return out


def set_one(dir_, i, text):
    path = os.path.join(dir_, "c%05d.yaml" % i)
    with open(path, "w", encoding="utf-8") as f:
        f.write(USER_KEYS)
    env = {"HOME": dir_, "XDG_CONFIG_HOME": dir_, "PATH": "/usr/bin:/bin"}
    run = subprocess.run([ZOLVA, "--config", path, "config", "set", "--", "default.group", text],
                         env=env, cwd=dir_, capture_output=True)
    return path, run.returncode, run.stderr.decode("utf-8", "replace")


def readers():
    out = []
    try:
        from ruamel.yaml import YAML
        out.append(("ruamel", lambda text: YAML(typ="safe").load(text)))
    except ImportError:
        pass
    try:
        import yaml
        out.append(("pyyaml", yaml.safe_load))
    except ImportError:
        pass
    return out


def check(load, raw, text):
    try:
        doc = load(raw.decode("utf-8"))
    except Exception as e:  # the reader refused the whole file
        return "refused: " + (str(e).splitlines() or [type(e).__name__])[0]
    if not isinstance(doc, dict) or not isinstance(doc.get("default"), dict):
        return "no default mapping: %r" % (doc,)
    got = doc["default"].get("group")
    if not isinstance(got, str) or got != text:
        return "read %s %r" % (type(got).__name__, got)
    for k, v in USER_VALUES.items():
        if doc.get(k) != v or not isinstance(doc.get(k), str):
            return "user key %s read %r" % (k, doc.get(k))
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=5200)
    ap.add_argument("--seed", type=int, default=173)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--show", type=int, default=5)
    ap.add_argument("--keep", help="a folder to leave the files in")
    args = ap.parse_args()
    texts = generate(args.count, args.seed)
    peers = readers()
    if not peers:
        print("neither ruamel.yaml nor PyYAML is installed")
        return 1
    failed = False
    with tempfile.TemporaryDirectory(prefix="zolva-config-sweep-") as scratch:
        dir_ = args.keep or scratch
        os.makedirs(dir_, exist_ok=True)
        with open(os.path.join(dir_, "texts.json"), "w", encoding="utf-8") as f:
            json.dump([text for _, text in texts], f)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            runs = list(pool.map(lambda it: set_one(dir_, it[0], it[1][1]), enumerate(texts)))
        tally = collections.OrderedDict()
        shown = collections.Counter()
        for (family, text), (path, code, err) in zip(texts, runs):
            with open(path, "rb") as f:
                raw = f.read()
            lines = raw.decode("utf-8", "replace").splitlines()
            quoted = all(line in lines for line in USER_KEYS.splitlines())
            for name, load in [("set", None)] + peers:
                key = (family, name)
                tally.setdefault(key, [0, 0])
                tally[key][1] += 1
                if name == "set":
                    problem = None if code == 0 else "exit %d: %s" % (code, err.strip())
                    if problem is None and not quoted:
                        problem = "the user's quoted keys were rewritten: %r" % raw[:80]
                else:
                    problem = check(load, raw, text) if code == 0 else "not set"
                if problem is None:
                    tally[key][0] += 1
                    continue
                failed = True
                if shown[key] < args.show:
                    shown[key] += 1
                    print("%-10s %-7s %r: %s" % (family, name, text, problem))
    total = collections.Counter()
    for (family, name), (same, n) in tally.items():
        print("%-10s %-7s %5d of %5d read back equal" % (family, name, same, n))
        total[name, 0] += same
        total[name, 1] += n
    for name in ["set"] + [p[0] for p in peers]:
        print("%-10s %-7s %5d of %5d read back equal" % ("all", name, total[name, 0], total[name, 1]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
