#!/usr/bin/env python3
"""Unity groups of the program's sources: which files may share one compile.

Files of a group are compiled as one translation unit, so a name one file
declares for itself is in scope in the files after it. A call there could
then bind to the other file's helper without a word from the compiler (an
overload that fits better, a name that hides the one meant). Two files go
into one group only when neither declares a name the other mentions, in its
own text or in the project headers it includes. What a file declares:

  - every name at namespace scope in an anonymous namespace or `static`;
  - every other name it declares at namespace scope that no project header
    it includes mentions (a header's public names are seen by both files
    anyway);
  - its macros.

A file with a namespace-scope `using namespace` or a macro of its own stays
alone: both reach past its end.

  unity_groups.py group TARGETS.json BATCH GROUPS.json GROUPS.cmake
      TARGETS.json: {"<target>": {"dir": <source dir>, "sources": [...]}}.
      Writes the groups (JSON, for `check`) and the CMake lines that set
      each grouped source's UNITY_GROUP.
  unity_groups.py check GROUPS.json TARGET STAMP DEPFILE STALE
      Fails, and touches STALE (which the configure depends on, so the next
      build groups again), when a group of TARGET no longer holds; writes
      STAMP and a depfile of every file it read.
"""
import json
import os
import re
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|[^\s\w]")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)", re.M)
KEYWORDS = {"struct", "class", "union", "enum"}


def is_name(t):
    return t[0].isalpha() or t[0] == "_"


def strip_comments_and_literals(text):
    """The code without comments, string and character literals, and
    preprocessor lines."""
    kept, directive = [], False
    for line in text.split("\n"):
        directive = directive or bool(re.match(r"\s*#", line))
        kept.append("" if directive else line)
        directive = directive and line.endswith("\\")
    text = "\n".join(kept)
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            i = n if j < 0 else j + len(end)
            out.append(' "" ')
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(' "" ')
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_template_head(s):
    while s and s[0] == "template":
        depth, j = 0, 1
        while j < len(s):
            depth += {"<": 1, ">": -1}.get(s[j], 0)
            if depth == 0:
                break
            j += 1
        s = s[j + 1:]
    return s


def declared_name(s):
    """The name a namespace-scope declaration (as tokens) introduces, if any:
    template arguments skipped, the first type key, parameter list,
    initializer or end decides."""
    depth = 0
    for k, t in enumerate(s):
        if t == "operator":
            j, symbol = k + 1, ""
            while j < len(s) and (s[j] != "(" or not symbol):
                symbol += s[j]
                j += 1
            return "operator" + symbol
        if t in ("<", ">"):
            depth = depth + 1 if t == "<" else max(0, depth - 1)
            continue
        if depth:
            continue
        if t in KEYWORDS:
            j = k + 1
            while j < len(s) and s[j] in ("class", "struct"):
                j += 1
            return s[j] if j < len(s) and is_name(s[j]) and (j + 1 >= len(s) or s[j + 1] != "::") else None
        if t in ("(", "=", "[", "{", ";", ","):
            return s[k - 1] if k > 0 and is_name(s[k - 1]) and (k < 2 or s[k - 2] != "::") else None
    return s[-1] if s and is_name(s[-1]) else None


class Source:
    """What one file declares at namespace scope, where, and what it mentions.

    Declarations are (namespace, name) pairs, the namespace written as
    "a::b" ("" for the global one; an anonymous namespace's names count as
    its enclosing namespace's, as lookup finds them there)."""

    def __init__(self, text):
        self.local = set()       # anonymous namespace or static
        self.outer = set()       # other namespace-scope names
        self.namespaces = set()  # where the file has code
        self.leaks = []
        self.aliases = {}        # namespace aliases: name -> what it names
        self.macros = set(DEFINE.findall(text))
        tokens = TOKEN.findall(strip_comments_and_literals(text))
        # A member's name (after . or ->) is never looked up among the
        # namespace's names, so it mentions none of them.
        self.words = {t for k, t in enumerate(tokens) if is_name(t) and (k == 0 or tokens[k - 1] not in (".", "->"))}
        # Namespaces the file names: before ::, or after `namespace` (a
        # using-directive in a function reaches its names too).
        self.qualifiers = {t for k, t in enumerate(tokens)
                           if is_name(t) and ((k + 1 < len(tokens) and tokens[k + 1] == "::")
                                              or (k > 0 and tokens[k - 1] in ("namespace", "::")))}
        self._declarations(tokens)
        self.declared = self.local | self.outer | {("", m) for m in self.macros}

    def _declarations(self, tokens):
        scopes = []  # (kind, namespace): "anon", "ns", "enum" (an unscoped one) or "other" for each open brace
        statement = []

        def at_namespace_scope():
            return all(k in ("anon", "ns") for k, _ in scopes)

        def where():
            return scopes[-1][1] if scopes else ""

        def in_anon():
            return any(k == "anon" for k, _ in scopes)

        def add(name, local):
            (self.local if local else self.outer).add((where(), name))

        def finish(s):
            s = skip_template_head(s)
            if not s or s[0] in ("return", "friend"):
                return
            self.namespaces.add(where())
            local = in_anon() or s[0] == "static"
            if re.fullmatch(r"[A-Z][A-Z0-9_]+", s[0]) and len(s) > 1 and s[1] == "(":
                # A macro's names cannot be told apart: all its words count.
                for t in s:
                    if is_name(t):
                        add(t, local)
                return
            if s[0] == "using":
                if len(s) > 1 and s[1] == "namespace":
                    self.leaks.append("using namespace " + "".join(s[2:]))
                elif len(s) > 2 and s[2] == "=":
                    add(s[1], local)
                elif is_name(s[-1]):
                    add(s[-1], local)
                return
            if s[0] == "namespace":  # an alias
                if len(s) > 2 and s[2] == "=":
                    self.aliases[s[1]] = "".join(s[3:])
                    add(s[1], local)
                return
            name = declared_name(s)
            if name:
                add(name, local)

        def namespace_head(s):
            """Where `s` opens a namespace, the index of its keyword."""
            if "namespace" not in s:
                return None
            k = len(s) - 1 - s[::-1].index("namespace")
            return k if all(is_name(t) or t == "::" for t in s[k + 1:]) else None

        previous = None
        for t in tokens:
            if scopes and scopes[-1][0] == "enum" and all(k in ("anon", "ns", "enum") for k, _ in scopes):
                if is_name(t) and previous in ("{", ","):
                    add(t, in_anon())
            if t == "{":
                if at_namespace_scope():
                    k = namespace_head(statement)
                    extern = statement[:1] == ["extern"] and "(" not in statement
                    if k is not None:
                        head = statement[:k]
                        if head and head[-1] == "inline":
                            head = head[:-1]
                        finish(head)
                        name = "".join(statement[k + 1:])
                        inner = where() + "::" + name if where() and name else (name or where())
                        scopes.append(("anon" if not name else "ns", inner))
                        self.namespaces.add(inner)
                    elif extern:
                        scopes.append(("ns", where()))
                    else:
                        finish(statement)
                        body = skip_template_head(statement)
                        unscoped_enum = body[:1] == ["enum"] and body[1:2] not in (["class"], ["struct"])
                        scopes.append(("enum" if unscoped_enum else "other", where()))
                    statement = []
                else:
                    scopes.append(("other", where()))
            elif t == "}":
                if at_namespace_scope() and statement:  # a macro's line needs no semicolon
                    finish(statement)
                    statement = []
                if scopes:
                    scopes.pop()
            elif at_namespace_scope():
                if t == ";":
                    finish(statement)
                    statement = []
                else:
                    statement.append(t)
            previous = t


class Tree:
    """The project's files, each read once; headers found from the includer's
    folder, then from the include roots."""

    def __init__(self, roots):
        self.roots = roots
        self.sources = {}
        self.reach = {}

    def source(self, path):
        if path not in self.sources:
            with open(path, errors="replace") as f:
                self.sources[path] = Source(f.read())
        return self.sources[path]

    def headers(self, path):
        """The project headers `path` includes, directly or not."""
        if path in self.reach:
            return self.reach[path]
        self.reach[path] = set()
        found = set()
        with open(path, errors="replace") as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            for root in [os.path.dirname(path)] + self.roots:
                p = os.path.normpath(os.path.join(root, inc))
                if os.path.isfile(p):
                    found.add(p)
                    found |= self.headers(p)
                    break
        self.reach[path] = found
        return found


class Unit:
    """A file of a target as the grouping sees it: its own text and the
    project headers it includes."""

    def __init__(self, tree, path):
        src = tree.source(path)
        self.path = path
        self.tree = tree
        self.headers = tree.headers(path)
        parts = [src] + [tree.source(h) for h in self.headers]
        self.mentions = set().union(*(p.words for p in parts))
        self.qualifiers = set().union(*(p.qualifiers for p in parts))
        self.namespaces = set().union(*(p.namespaces for p in parts))
        self.local = src.local | {("", m) for m in src.macros}
        self.outer = src.outer
        self.aliases = src.aliases
        self.alone = src.leaks + ["#define " + m for m in sorted(src.macros)]

    def declared_in(self, headers):
        return set().union(*(self.tree.source(h).declared for h in headers))

    def new_to(self, other):
        """What this file brings into a unit `other` shares: its own names,
        and those of the headers it includes and `other` does not. A name a
        header both include declares is no new one."""
        shared = self.declared_in(self.headers & other.headers)
        return self.local | (self.outer - shared) | self.declared_in(self.headers - other.headers)

    def reaches(self, namespace, name):
        """Whether a lookup of this file's could find `name` of `namespace`:
        it mentions the name, and has code in that namespace or one inside
        it, or names the namespace (qualified, or through a using-directive
        in a function)."""
        # An operator is looked up wherever its symbol is used: count it
        # as mentioned.
        if name not in self.mentions and not name.startswith("operator"):
            return False
        if not namespace:
            return True
        inside = any(n == namespace or n.startswith(namespace + "::") for n in self.namespaces)
        return inside or namespace.rsplit("::", 1)[-1] in self.qualifiers

    def clashes(self, other):
        names = {n for ns, n in self.new_to(other) if other.reaches(ns, n)}
        names |= {n for ns, n in other.new_to(self) if self.reaches(ns, n)}
        # The same alias for the same namespace in both files is one name.
        return {n for n in names if n not in self.aliases or self.aliases[n] != other.aliases.get(n)}

    def read(self):
        return [self.path] + sorted(self.headers)


def group(targets, batch, tree):
    groups = {}
    for target, info in sorted(targets.items()):
        units = [Unit(tree, p) for p in info["sources"]]
        open_groups = []
        for u in units:
            if u.alone:
                continue
            for g in open_groups:
                if len(g) < batch and not any(u.clashes(o) for o in g):
                    g.append(u)
                    break
            else:
                open_groups.append([u])
        groups[target] = {"dir": info["dir"], "groups": [[u.path for u in g] for g in open_groups if len(g) > 1]}
    return groups


def cmake_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main_group(targets_json, batch, groups_json, groups_cmake, roots):
    with open(targets_json) as f:
        targets = json.load(f)
    groups = group(targets, int(batch), Tree(roots))
    lines = ["# Written by cmake/unity_groups.py: which program sources compile together."]
    grouped = sorted(t for t, info in groups.items() if info["groups"])
    lines.append("set(ZOLVA_UNITY_GROUPED_TARGETS %s)" % " ".join(grouped))
    for target, info in sorted(groups.items()):
        for n, g in enumerate(info["groups"]):
            lines.append("set_property(SOURCE %s TARGET_DIRECTORY %s PROPERTY UNITY_GROUP %s)"
                         % (" ".join(cmake_string(p) for p in g), target, "g%d" % n))
    write_if_changed(groups_json, json.dumps(groups, indent=1, sort_keys=True) + "\n")
    write_if_changed(groups_cmake, "\n".join(lines) + "\n")


def main_check(groups_json, target, stamp, depfile, stale, roots):
    with open(groups_json) as f:
        info = json.load(f)[target]
    tree = Tree(roots)
    read, faults = set(), []
    for g in info["groups"]:
        units = []
        for p in g:
            if not os.path.isfile(p):
                faults.append("%s is gone" % p)
                continue
            u = Unit(tree, p)
            read.update(u.read())
            if u.alone:
                faults.append("%s now must compile alone (%s)" % (p, u.alone[0]))
            for o in units:
                names = u.clashes(o)
                if names:
                    faults.append("%s and %s share %s" % (os.path.basename(o.path), os.path.basename(p),
                                                          ", ".join(sorted(names)[:5])))
            units.append(u)
    if faults:
        with open(stale, "a"):
            os.utime(stale)
        sys.stderr.write("unity groups of %s no longer hold:\n  %s\n"
                         "They are made again when CMake next runs: build again.\n"
                         % (target, "\n  ".join(faults)))
        return 1
    with open(depfile, "w") as f:
        f.write("%s: %s\n" % (stamp.replace(" ", "\\ "), " ".join(p.replace(" ", "\\ ") for p in sorted(read))))
    with open(stamp, "w") as f:
        f.write("")
    return 0


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    roots = [r for r in os.environ.get("ZOLVA_UNITY_ROOTS", "").split(os.pathsep) if r]
    if mode == "group":
        sys.exit(main_group(*args, roots=roots))
    if mode == "check":
        sys.exit(main_check(*args, roots=roots))
    sys.exit("unity_groups.py group|check ...")
