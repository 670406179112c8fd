#!/usr/bin/env python3
"""Compares the YAML reader's trees with PyYAML's over grids of generated
texts of the shapes a YAML reader decodes unevenly, and over real files.

  yaml_grid.py [--seed N] [--count N] [--show N] [--family NAME]
  yaml_grid.py --files PATH...   (files, or folders searched for *.yaml, *.yml)

Each text is read by build/bench/base/yaml_events (YAML_EVENTS names
another) and by PyYAML's pure-Python parser, both as the published YAML
test suite's event lines. Per family it prints how many texts read to the
same tree, how many to different trees, how many both refuse, and how many
only one of them refuses; --show prints that many differences of each
family. PyYAML reads YAML 1.1: where it parts from the published YAML 1.2
test suite in a way the suite settles (a bare document after "...", a last
line of blanks without a line break, a leading empty line of a block
scalar with more spaces than its text), the text is put to it again in
the suite's reading, and a tree then equal counts as the same as the suite
reads it; every other difference is printed with --show, to be judged.

Families (each text built from seeded random pieces):
  single    single-quoted scalars with '' runs, blanks and line breaks
  double    double-quoted scalars with escapes, escaped line breaks, blanks
  block     literal and folded scalars: more-indented and tab lines, empty
            lines, every chomping, an indicator, the input's end
  plain     plain scalars over lines, with blanks, empty lines, quotes,
            ':' and '#' within, some with CR LF line breaks
  crlf      the quoted and block families with CR LF line breaks
  flowquote a quote inside a flow collection's plain scalar, then a shape
            the reader mends (a block scalar at the input's end, a header
            on its own line before a tab, empty entries)
  bom       a byte order mark before a root collection
  header    properties and a block scalar header on their own line, up to
            16 columns past their collection
  root      a root block scalar with properties, bare or among documents
"""
import argparse
import json
import os
import random
import subprocess
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
EVENTS = os.environ.get("YAML_EVENTS", os.path.join(HERE, "..", "..", "build", "bench", "base", "yaml_events"))


def escaped(value):
    return (value.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r")
            .replace("\b", "\\b"))


STYLES = {None: ":", "": ":", "'": "'", '"': '"', "|": "|", ">": ">"}


def pyyaml_tree(text):
    """PyYAML's event lines of `text`, or "refused"."""
    out = []
    try:
        for ev in yaml.parse(text, Loader=yaml.SafeLoader):
            props = ""
            if getattr(ev, "anchor", None) and not isinstance(ev, yaml.AliasEvent):
                props += " &" + ev.anchor
            if getattr(ev, "tag", None):
                props += " <" + ev.tag + ">"
            if isinstance(ev, yaml.DocumentStartEvent):
                out.append("+DOC")
            elif isinstance(ev, yaml.DocumentEndEvent):
                out.append("-DOC")
            elif isinstance(ev, yaml.MappingStartEvent):
                out.append("+MAP" + (" {}" if ev.flow_style else "") + props)
            elif isinstance(ev, yaml.SequenceStartEvent):
                out.append("+SEQ" + (" []" if ev.flow_style else "") + props)
            elif isinstance(ev, yaml.MappingEndEvent):
                out.append("-MAP")
            elif isinstance(ev, yaml.SequenceEndEvent):
                out.append("-SEQ")
            elif isinstance(ev, yaml.ScalarEvent):
                out.append("=VAL" + props + " " + STYLES[ev.style] + escaped(ev.value))
            elif isinstance(ev, yaml.AliasEvent):
                out.append("=ALI *" + ev.anchor)
    except yaml.YAMLError:
        return "refused"
    except (ValueError, UnicodeError):
        return "refused"
    return "".join(line + "\n" for line in out)


# Where PyYAML reads YAML 1.1 and the published YAML 1.2 test suite settles
# the text otherwise: each a way to put the text to PyYAML in the suite's
# reading, tried when the trees differ.
def bare_after_end(text):
    """A bare document after "..." (suite 7Z25, M7A3): PyYAML wants "---"."""
    lines = text.split(b"\n")
    out = []
    for i, line in enumerate(lines):
        out.append(line)
        following = lines[i + 1] if i + 1 < len(lines) else b""
        if line.rstrip(b"\r") == b"..." and following.strip() and not following.startswith((b"---", b"%", b"...")):
            out.append(b"---")
    return b"\n".join(out)


def blank_last_line(text):
    """A last line of blanks without a line break (suite JEF9, L24T): read as if one ended it."""
    tail = text[text.rfind(b"\n") + 1:]
    return text + b"\n" if tail and not tail.strip(b" ") else text


SETTLED = [("a bare document after '...'", bare_after_end),
           ("a last line of blanks, no line break", blank_last_line),
           ("both", lambda t: blank_last_line(bare_after_end(t)))]


def spaced_leading_line(text):
    """A block scalar whose leading empty line holds more spaces than its
    first line of text: an error (suite S98Z), which PyYAML reads."""
    lines = text.replace(b"\r\n", b"\n").split(b"\n")
    for i, line in enumerate(lines):
        head = line.split(b" #")[0].rstrip()
        if not head or head[-1:] not in b"|>+-123456789" or not any(c in head for c in b"|>"):
            continue
        most = 0
        for after in lines[i + 1:]:
            if after.strip(b" "):
                if len(after) - len(after.lstrip(b" ")) < most:
                    return True
                break
            most = max(most, len(after))
    return False


def our_trees(texts, lenient=False):
    args = [EVENTS] + (["--lenient"] if lenient else [])
    payload = b"".join(str(len(t)).encode() + b"\n" + t for t in texts)
    run = subprocess.run(args, input=payload, capture_output=True, check=True)
    return [json.loads(line) for line in run.stdout.decode().splitlines()]


# --- the families -----------------------------------------------------------

def indent_of(r):
    return " " * r.randint(1, 3)


def single(r):
    pieces = ["x", "y z", " ", "  ", "''", "''''", "''''''", "\t", "#", ": ", "\\", '"']
    body = ""
    for _ in range(r.randint(1, 6)):
        p = r.random()
        if p < 0.15:
            body += "\n" + r.choice(["", " ", "  \t"]) * r.randint(0, 1) + ("\n" if r.random() < 0.3 else "")
            body += indent_of(r)
        else:
            body += r.choice(pieces)
    return quoted_in_context(r, "'" + body + "'")


def double(r):
    pieces = ["x", "y z", " ", "\\\\", "\\\\\\", "\\t", "\\\t", "\\ ", '\\"', "\\n", "\t", "\\x41", "\\u00e9",
              "\\/", "\\_", "\\0", "\\e", "'", "#"]
    body = ""
    for _ in range(r.randint(1, 6)):
        p = r.random()
        if p < 0.2:
            # An escaped line break, or a plain one, maybe with empty lines.
            body += r.choice(["", "\\", "\\", " \\", "\\\\\\"]) + "\n"
            body += ("\n" + r.choice(["", " "])) * r.randint(0, 2)
            body += indent_of(r)
        else:
            body += r.choice(pieces)
    if body.endswith("\\") and not body.endswith("\\\\"):
        body += "x"
    return quoted_in_context(r, '"' + body + '"')


def quoted_in_context(r, scalar):
    ctx = r.randrange(5)
    if ctx == 0:
        return "a: " + scalar.replace("\n", "\n ") + "\n"
    if ctx == 1:
        return "- " + scalar.replace("\n", "\n ") + "\n- b\n"
    if ctx == 2:
        return "k:\n  a: " + scalar.replace("\n", "\n   ") + "\n  b: c\n"
    if ctx == 3:
        return "[" + scalar + ", z]\n"
    return scalar + "\n"


def block(r):
    style = r.choice("|>")
    chomp = r.choice(["", "-", "+"])
    ctx = r.randrange(4)
    base = {0: 2, 1: 2, 2: 4, 3: 1}[ctx]
    indicator = ""
    if r.random() < 0.2:
        indicator = str(r.randint(1, 2))
        base = {0: 0, 1: 0, 2: 2, 3: 0}[ctx] + int(indicator)
    header = style + (indicator + chomp if r.random() < 0.5 else chomp + indicator)
    if r.random() < 0.2:
        header += " # c"
    lines = []
    for _ in range(r.randint(1, 6)):
        kind = r.randrange(7)
        if kind == 0:
            lines.append("")
        elif kind == 1:
            lines.append(" " * r.randint(1, base + 2))
        elif kind == 2:
            lines.append(" " * (base + r.randint(1, 2)) + "more")
        elif kind == 3:
            lines.append(" " * base + "\tt")
        else:
            lines.append(" " * base + r.choice(["x", "y z", "x  ", "# not a comment"]))
    if not any(l.strip() for l in lines):
        lines.append(" " * base + "x")
    # The first line with text sets the indentation: no empty line before it
    # may hold more spaces (an error both readers give anyway).
    body = "\n".join(lines)
    end = r.randrange(4)
    if ctx == 0:
        text = "a: " + header + "\n" + body
        after = "b: c\n"
    elif ctx == 1:
        text = "- " + header + "\n" + body
        after = "- d\n"
    elif ctx == 2:
        text = "k:\n  a: " + header + "\n" + body
        after = "  b: c\n"
    else:
        text = "--- " + header + "\n" + body
        after = "--- e\n"
    if end == 0:
        return text
    if end == 1:
        return text + "\n"
    if end == 2:
        return text + "\n" + r.choice(["", "\n", "  \n"]) + after
    return text + "\n" + r.choice(["# trailing\n", " # trailing\n\n"])


def plain(r):
    # No tab or '?' within: PyYAML refuses both in a plain scalar, which
    # YAML 1.2 allows.
    pieces = ["x", "y z", "a:b", "it's", 'say "hi"', "#x", "-", "%", "x  "]
    body = r.choice(["x", "word", "it's"])
    for _ in range(r.randint(1, 5)):
        if r.random() < 0.3:
            body += "\n" + ("\n" * r.randint(0, 2)) + indent_of(r)
        else:
            body += r.choice([" ", ""]) + r.choice(pieces)
    body = body.rstrip()
    ctx = r.randrange(3)
    if ctx == 0:
        text = "a: " + body.replace("\n", "\n ") + "\nb: c\n"
    elif ctx == 1:
        text = "- " + body.replace("\n", "\n ") + "\n"
    else:
        text = "[" + body.replace(",", "") + ", z]\n"
    return text.replace("\n", "\r\n") if r.random() < 0.3 else text


def crlf(r):
    return r.choice([single, double, block])(r).replace("\n", "\r\n")


TRIGGERS = ["a: [it is 'x, c]\n", "b: {name: Rock 'n roll}\n", "cmd: [sh, -c, echo it is 'x]\n",
            'd: [a "b, c]\n', "e: [x, y 'z]\n", "f: {it's: x}\n", "g: [x'y, \"z\"]\n",
            "h: [a\n  'b, c]\n", "i: ['a', b 'c', \"d\"]\n"]

MENDED = ["k: |\n  x", "k: >\n  x\n  y", "k:\n  |\n  \tx\n", "k:\n  !!str |\n  \tx\n", "k:\n-\n- x\n",
          "k:\n-\nl: m\n", "k:\n  -\n  - x\n", "p:\n  b: |\n  c: d\n", "k: |-\n  x\n\n", "k:\n- |\n x"]


def flowquote(r):
    text = "".join(r.choice(TRIGGERS) for _ in range(r.randint(1, 2)))
    for _ in range(r.randint(1, 3)):
        text += r.choice(MENDED[:-1] if _ < 2 else MENDED).rstrip("\n") + "\n"
    shape = r.choice(MENDED)
    text += shape
    return text


def bom(r):
    bodies = ["-\n  x\n", "-\n  - a\n", "-\n  name: x\n", "- a\n-\n  b\n", "a:\n- |\n x", "-\n  x",
              "- |\n x\n", "-\n  !!str |\n  x\n", "a: 1\n", "- - a\n  -\n    b\n", "-\n-\n  x\n"]
    return "\ufeff" + r.choice(bodies)


def header(r):
    col = r.randint(1, 16)
    props = r.choice(["!!str", "&x", "!!str &x", "&x !!str", "!t"])
    head = r.choice(["|", ">", "|-", ">+", "|+"])
    pad = " " * col
    lines = [pad + "x"]
    for _ in range(r.randint(0, 3)):
        lines.append(r.choice(["", pad + "y", pad + "  z", pad + "\tt"]))
    ctx = r.randrange(3)
    if ctx == 0:
        text = "a:\n" + pad + props + " " + head + "\n" + "\n".join(lines)
        after = "b: c\n"
    elif ctx == 1:
        text = "-\n" + pad + props + " " + head + "\n" + "\n".join(lines)
        after = "- d\n"
    else:
        text = "a:\n" + pad + props + "\n" + pad + head + "\n" + "\n".join(lines)
        after = "b: c\n"
    return text + r.choice(["", "\n", "\n" + after])


def root(r):
    props = r.choice(["!!str", "&x", "!!str &x", "!t", "&a !!str"])
    head = r.choice(["|", ">", "|-", ">+", "|2"])
    body = r.choice(["  123\n", "  x\n  y\n", "  x\n\n   y\n", " x", "  x\n  "])
    own_line = r.random() < 0.3
    doc = props + ("\n" if own_line else " ") + head + "\n" + body
    before = r.choice(["", "# c\n", "\n", "a\n...\n", "%YAML 1.2\n---\n", "--- 1\n...\n"])
    after = r.choice(["", "", "...\n", "--- 2\n"])
    if after and not doc.endswith("\n"):
        doc += "\n"
    return before + doc + after


FAMILIES = {"single": single, "double": double, "block": block, "plain": plain, "crlf": crlf, "flowquote": flowquote, "bom": bom,
            "header": header, "root": root}


def first_difference(got, want):
    """The first event line where the trees part, with two before it."""
    ours, theirs = got.split("\n"), want.split("\n")
    at = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
    def around(lines):
        return " | ".join(lines[max(0, at - 2):at + 1])[:300]
    return f"    ours:   {around(ours)!r}\n    PyYAML: {around(theirs)!r}"


LABELS = {}


def label(text):
    shown = LABELS.get(id(text)) or repr(text)
    return shown if len(shown) <= 400 else shown[:400] + "..."


def compare(name, texts, show):
    ours = our_trees(texts)
    counts = {"same": 0, "differ": 0, "both refuse": 0, "only we refuse": 0, "only PyYAML refuses": 0}
    settled = {}
    shown = 0
    for text, got in zip(texts, ours):
        want = pyyaml_tree(text)
        refused = got.startswith("refused: ")
        if refused and want == "refused":
            key = "both refuse"
        elif refused:
            key = "only we refuse"
        elif want == "refused":
            key = "only PyYAML refuses"
        elif got == want:
            key = "same"
        else:
            key = "differ"
        if key in ("differ", "only PyYAML refuses"):
            for reason, put in SETTLED:
                if put(text) != text and pyyaml_tree(put(text)) == got:
                    key = "settled"
                    settled[reason] = settled.get(reason, 0) + 1
                    break
        elif key == "only we refuse" and spaced_leading_line(text):
            key = "settled"
            reason = "a leading empty line with more spaces, refused"
            settled[reason] = settled.get(reason, 0) + 1
        if key == "settled":
            counts["same as the suite reads it"] = counts.get("same as the suite reads it", 0) + 1
            continue
        counts[key] += 1
        if key not in ("same", "both refuse") and shown < show:
            shown += 1
            print(f"  [{key}] {label(text)}\n" + first_difference(got, want))
    print(f"{name:10} {len(texts):6} texts: " + ", ".join(f"{v} {k}" for k, v in counts.items()))
    if settled:
        print(" " * 11 + "where PyYAML reads YAML 1.1: " + ", ".join(f"{v} {k}" for k, v in settled.items()))
    return counts


def files_under(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for folder, _, names in os.walk(path):
            for n in sorted(names):
                if n.endswith((".yaml", ".yml")):
                    yield os.path.join(folder, n)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--show", type=int, default=0)
    p.add_argument("--family", action="append")
    p.add_argument("--files", nargs="+")
    a = p.parse_args()
    if a.files:
        texts = []
        for f in files_under(a.files):
            with open(f, "rb") as fh:
                texts.append(fh.read())
            LABELS[id(texts[-1])] = f
        compare("files", texts, a.show)
        return
    total = {}
    for name in a.family or FAMILIES:
        r = random.Random(f"{a.seed}/{name}")
        texts = [FAMILIES[name](r).encode() for _ in range(a.count)]
        for k, v in compare(name, texts, a.show).items():
            total[k] = total.get(k, 0) + v
    print("all        " + ", ".join(f"{v} {k}" for k, v in total.items()))


if __name__ == "__main__":
    sys.exit(main())
