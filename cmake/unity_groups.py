#!/usr/bin/env python3
"""Unity groups of the program's sources: which files may share one compile.

Files of a group are compiled as one translation unit, so a name one file
declares for itself is in scope in the files after it. A call there could
then bind to the other file's helper without a word from the compiler (an
overload that fits better, a name that hides the one meant). Two files go
into one group only when neither brings a name that could change what the
other (its own text or the project headers it includes) means. What a file
brings:

  - every name at namespace scope in an anonymous namespace or `static`;
  - every other name it declares at namespace scope that no project header
    both files include declares;
  - the names the project headers it includes and the other does not
    declare;
  - its macros, but for one it undefines again (it reaches no text past
    the file).

Such a name matters to the other file where that file uses it inside the
name's namespace with no declaration of its own in a nearer one, or
qualified by the namespace; a function also where a call could reach it by
argument-dependent lookup. A class both files declare in a named namespace
is one class. A class one side only declares (`class C;`) and defines
nowhere matters only to unqualified uses: a use qualified by its namespace
already names that class, or would not compile. A member of the other
file's class is such a nearer declaration for the uses in that class (its
body, its member functions' bodies), where the member's declaration is the
name's first mention in the class body: lookup there finds the member
before any namespace's name, and a call that finds a member does no
argument-dependent lookup. A friend declaration makes no member.

A file with a namespace-scope `using namespace` or a macro of its own that
it leaves defined stays alone: both reach past its end. A using-directive
the other file sees (a function's, a header's) could bring any name within
reach, unless it nominates a namespace of the standard library, which holds
none of ours.

A function brought that way is harmless all the same where no call of the
other file can choose it (`Unit.out_of_reach`): a non-viable candidate
changes nothing in overload resolution. Each declaration of it that the
other file lacks (a header's, or the file's own that is no redeclaration,
without defaults, of one the other file has) must have a parameter, without a default, of
type C, cv C, C& or C&&, with C a class or enum this side defines once in
the function's namespace, not as a template, and the other file (its text,
its headers) never names C: no use of the word unqualified inside C's
namespace (or where a using-directive of its own may reach), none
qualified by it, none in a macro's text. Then no
expression of the other file has type C, and none converts to it:

  - C's constructors: one argument can call none but the copy and the
    move constructors, unless explicit; no constructor template, no
    inherited constructors, no macro in its body;
  - no class of this side derives from C or has a conversion function to
    it, nor to an alias or macro made of C (the other file could hold such
    a class incomplete, and the unit would complete it); no macro of a
    library, or of ours that declares a class or an operator, is given C;
  - no conversion function template on either side; none of the
    libraries': nlohmann::json's takes a class json's get<>() can make, so
    no file may mention from_json, adl_serializer or their macros, and the
    headers of msgpack and absl's StrSplit, whose conversions take any
    class, keep the rule off (the libraries this program uses have no
    other conversion function template that could give a class they do
    not know);
  - no braced list: the other file passes none to a call of the name
    (copy-list-initialization considers every constructor, an aggregate's
    members too);
  - no null pointer, nor std::nullopt and the like: a pointer to C, or C
    as a template argument, does not count.

A function template does not count (its parameter may be named like C),
nor do names declared otherwise: by a macro, a using-declaration, a
variable. The other file may name the function only as the callee of a
call (not `&f`, `f<T>(...)`, `using a::f;`), and has no using-directive.
Where it uses the name inside the function's namespace, it must declare
the function there itself and in no enclosing namespace: one more
overload then joins the set lookup already stops at, and hides no outer
declaration. Calls from elsewhere reach the function only by
argument-dependent lookup, which adds candidates and hides nothing;
however a call gets there (through a template argument's namespace, or
from a library template instantiated with the other file's types, as
json's to_json calls are), it finds a candidate it cannot use.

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
DIRECTIVE = re.compile(r"^\s*#\s*(define|undef)\s+(\w+)", re.M)
DEFINE_BODY = re.compile(r"^\s*#\s*define\s+(\w+)((?:[^\n]*\\\n)*[^\n]*)", re.M)
LIBRARY = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)
# Headers of the libraries whose classes convert to any class at all (a
# conversion function template that asks nothing of the class): msgpack's
# object::implicit_type, absl's StrSplit result (to any container).
CONVERTS_TO_ANY = ("msgpack", "absl/strings/str_split")
# Names by which nlohmann::json converts to a class of ours: its conversion
# function template takes any class that json's get<>() can make.
JSON_HOOKS = {"from_json", "adl_serializer", "NLOHMANN_DEFINE_TYPE_INTRUSIVE", "NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE",
              "NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT", "NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT",
              "NLOHMANN_JSON_SERIALIZE_ENUM"}
CV = ("const", "volatile")
KEYWORDS = {"struct", "class", "union", "enum"}
# Words after which `name(` is a call, not the declaration of a function
# or a variable named so.
BEFORE_A_CALL = {"return", "co_return", "co_await", "co_yield", "throw", "else", "do", "case", "new", "delete",
                 "sizeof", "typeid", "decltype", "noexcept", "requires", "not", "and", "or", "alignof"}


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
    """The name a namespace-scope declaration (as tokens) introduces, if any,
    and its kind ("f" a function, "c" a class or enum, "t" another type,
    "v" a variable): template
    arguments skipped, the first type key, parameter list, initializer or
    end decides."""
    depth = 0
    for k, t in enumerate(s):
        if t == "operator":
            j, symbol = k + 1, ""
            while j < len(s) and (s[j] != "(" or not symbol):
                symbol += s[j]
                j += 1
            return "operator" + symbol, "f"
        if t in ("<", ">"):
            depth = depth + 1 if t == "<" else max(0, depth - 1)
            continue
        if depth:
            continue
        if t in KEYWORDS:
            j = k + 1
            while j < len(s) and s[j] in ("class", "struct"):
                j += 1
            name = s[j] if j < len(s) and is_name(s[j]) and (j + 1 >= len(s) or s[j + 1] != "::") else None
            return name, "c"
        if t in ("(", "=", "[", "{", ";", ","):
            # `T x(1)` reads as a function too: the careful reading.
            name = s[k - 1] if k > 0 and is_name(s[k - 1]) and (k < 2 or s[k - 2] != "::") else None
            return name, "f" if t == "(" else "v"
    return (s[-1], "v") if s and is_name(s[-1]) else (None, None)


def split_list(s, k, brackets=("(", "[", "{", "<"), closers=(")", "]", "}", ">")):
    """The items of the bracketed list that opens at s[k], as token lists
    split at its top-level commas, and the index of its closing bracket;
    None where it does not close."""
    depth, items, item = 0, [], []
    for j in range(k, len(s)):
        t = s[j]
        if t in brackets:
            depth += 1
            if depth == 1:
                continue
        elif t in closers:
            depth -= 1
            if depth == 0:
                if item or items:
                    items.append(item)
                return items, j
        if depth == 1 and t == ",":
            items.append(item)
            item = []
        else:
            item.append(t)
    return None


class Function:
    """A declaration of a function at namespace scope, as far as overload
    resolution goes: its parameters, each as (type tokens, has a default),
    or None where they cannot be read."""

    def __init__(self, s, template, local):
        self.local = local
        self.template = template
        self.params = None
        depth = 0
        for k, t in enumerate(s):
            if t in ("<", ">"):
                depth = depth + 1 if t == "<" else max(0, depth - 1)
            elif t == "(" and depth == 0:
                self.params = parameters(s, k)
                break
        if self.params is not None and any("auto" in p for p, _ in self.params):
            self.template = True  # an abbreviated function template

    def signature(self):
        return None if self.params is None else tuple(tuple(unnamed(p)) for p, _ in self.params)


def parameters(s, k):
    """The parameters of the list that opens at s[k] as (type, has a
    default), or None where they cannot be read for certain (a default that
    holds < or >, or a list that does not close)."""
    found = split_list(s, k)
    if found is None:
        return None
    params = []
    for p in found[0]:
        default = "=" in p
        if default:
            rest = p[p.index("=") + 1:]
            if "<" in rest or ">" in rest:
                return None
            p = p[:p.index("=")]
        params.append((p, default))
    if params == [(["void"], False)]:
        return []
    return params


BUILTIN = {"int", "long", "short", "char", "signed", "unsigned", "double", "float", "bool", "wchar_t", "char8_t",
           "char16_t", "char32_t", "void", "auto"} | set(CV)


def unnamed(p):
    """A parameter's type: its tokens less the parameter's name."""
    if len(p) > 1 and is_name(p[-1]) and p[-1] not in BUILTIN and p[-2] != "::" and (
            p[-2] in ("&", "*", ">") or (is_name(p[-2]) and p[-2] not in BUILTIN)):
        return p[:-1]
    return p


class Class:
    """A class or enum defined at namespace scope: its body's tokens, and the
    names it declares as members before any other use of them in it."""

    def __init__(self, body, template, keyword):
        self.body = body
        self.template = template
        self.enum = keyword == "enum"
        self.members = set() if self.enum else members(body)


def body_statements(body):
    """Each token of a class body with its bracket depth and the index at
    which its statement (at the body's own level) starts. A `;`, an access
    specifier's `:` or the `}` closing a member's body ends a statement; the
    first two are not yielded."""
    depth, start = 0, 0
    for k, t in enumerate(body):
        if t in ("(", "[", "{"):
            depth += 1
        elif t in (")", "]", "}"):
            depth -= 1
            if depth == 0 and t == "}":
                start = k + 1
        elif depth == 0 and (t == ";" or (t == ":" and k > 0 and body[k - 1] in ("public", "private", "protected"))):
            start = k + 1
            continue
        yield k, t, depth, start


def members(body):
    """The names a class body declares as its members (data members, member
    functions, types, using-declarations) where the declaration is the
    name's first mention in the body: a use of it anywhere after, or in a
    member function's body, finds the member before any name outside."""
    declared, seen = set(), set()
    statement, current = [], 0
    for k, t, depth, start in body_statements(body):
        if start != current:
            statement, current = [], start
        if depth == 0 and t not in (")", "]", "}"):
            statement.append(t)
        if not is_name(t) or (k > 0 and body[k - 1] in (".", "->")):
            continue
        if t not in seen and depth == 0 and k > 0 and not {"friend", "operator"} & set(statement) and (
                "=" not in statement[:-1]):  # not in an initializer
            before, after = body[k - 1], body[k + 1] if k + 1 < len(body) else ""
            using = statement[:1] == ["using"]
            if after in ("(", ";", "=", "{", "[", ",", ":") and (
                    (is_name(before) and before not in ("return", "friend", "typedef") or before in ("*", "&", ">"))
                    or (using and before == "::") or (before == "," and statement[:1] != [","])):
                declared.add(t)
        seen.add(t)
    return declared


def kept_macros(text):
    """The macros a file defines and leaves defined: one it undefines after
    its last definition reaches no text past the file."""
    last = {}
    for directive, name in DIRECTIVE.findall(text):
        last[name] = directive
    return {name for name, directive in last.items() if directive == "define"}


class Source:
    """What one file declares at namespace scope, where, and what it mentions.

    Declarations are (namespace, name) pairs, the namespace written as
    "a::b" ("" for the global one; an anonymous namespace's names count as
    its enclosing namespace's, as lookup finds them there)."""

    def __init__(self, text):
        self.local = set()       # anonymous namespace or static
        self.outer = set()       # other namespace-scope names
        self.namespaces = set()  # where the file has code
        self.kinds = {}          # (namespace, name) -> kinds (see declared_name; "f" also where unknown)
        self.mentioned_in = {}   # name -> the scopes it is mentioned unqualified in (see _declarations)
        self.called = {}         # names used unqualified as a call may be (argument-dependent lookup) -> scopes
        self.qualified = {}      # name -> the names that qualify it (`a::name`; "" for `::name`)
        self.nominated = set()   # the namespaces of its using-directives, anywhere (a function's too)
        self.leaks = []
        self.aliases = {}        # namespace aliases: name -> what they name
        self.macros = kept_macros(text)
        # What the macros this file defines expand to: a name they hold is
        # one the file may use.
        self.macro_words = {m: set(re.findall(r"[A-Za-z_]\w*", body)) for m, body in DEFINE_BODY.findall(text)}
        self.libraries = set(LIBRARY.findall(text))
        self.functions = {}      # (namespace, name) -> [Function] of its plain declarations
        self.opaque = set()      # (namespace, name) declared otherwise: a macro's words, a using-declaration
        self.classes = {}        # (namespace, name) -> [Class] of its definitions at namespace scope
        tokens = TOKEN.findall(strip_comments_and_literals(text))
        self._conversions(tokens)
        self._uses(tokens)
        # A member's name (after . or ->) is never looked up among the
        # namespace's names, so it mentions none of them.
        self.words = {t for k, t in enumerate(tokens) if is_name(t) and (k == 0 or tokens[k - 1] not in (".", "->"))}
        # Namespaces the file names: before ::, or after `namespace` (a
        # using-directive in a function reaches its names too).
        self.qualifiers = {t for k, t in enumerate(tokens)
                           if is_name(t) and ((k + 1 < len(tokens) and tokens[k + 1] == "::")
                                              or (k > 0 and tokens[k - 1] in ("namespace", "::")))}
        for k, t in enumerate(tokens):
            if t == "using" and tokens[k + 1:k + 2] == ["namespace"]:
                j = k + 2
                while j < len(tokens) and tokens[j] != ";":
                    j += 1
                self.nominated.add("".join(tokens[k + 2:j]))
        self._declarations(tokens)
        self.declared = self.local | self.outer | {("", m) for m in self.macros}
        for m in self.macros:
            self.kinds.setdefault(("", m), set()).add("f")

    def _conversions(self, tokens):
        """How the file's classes convert: the names in the target of each
        conversion function, in each base clause, in each macro's arguments
        (an invocation may declare either), and what each alias names."""
        self.converts_to = set()      # words of conversion functions' target types
        self.conversion_template = False  # a conversion function template: one to any type
        self.bases = set()            # words of base clauses
        self.macro_args = {}          # ALL_CAPS name -> the words in the arguments of its invocations
        self.alias_words = {}         # alias (using X = ..., typedef) -> the words it is defined by
        n = len(tokens)
        for k, t in enumerate(tokens):
            if t == "operator" and k + 1 < n and is_name(tokens[k + 1]) and tokens[k + 1] not in ("new", "delete",
                                                                                                 "co_await"):
                j = k + 1
                while j < n and tokens[j] != "(":
                    if is_name(tokens[j]):
                        self.converts_to.add(tokens[j])
                    j += 1
            elif t == "template" and k + 1 < n and tokens[k + 1] == "<":
                head = split_list(tokens, k + 1, ("<",), (">",))
                j, depth = (head[1] + 1 if head else n), 0
                while j < n and not (depth == 0 and tokens[j] in (";", "{")):
                    depth += {"(": 1, ")": -1}.get(tokens[j], 0)
                    if tokens[j] == "operator" and j + 1 < n and is_name(tokens[j + 1]) and \
                            tokens[j + 1] not in ("new", "delete", "co_await"):
                        self.conversion_template = True
                    j += 1
            elif t in ("class", "struct", "union") and (k == 0 or tokens[k - 1] != "enum"):
                j = k + 1
                while j < n and (is_name(tokens[j]) or tokens[j] == "::"):
                    j += 1
                    if j < n and tokens[j] == "<":
                        args = split_list(tokens, j, ("<",), (">",))
                        j = args[1] + 1 if args else n
                if j < n and tokens[j] == ":":
                    while j < n and tokens[j] not in ("{", ";"):
                        if is_name(tokens[j]):
                            self.bases.add(tokens[j])
                        j += 1
            elif re.fullmatch(r"[A-Z][A-Z0-9_]+", t) and k + 1 < n and tokens[k + 1] == "(":
                args = split_list(tokens, k + 1, ("(",), (")",))
                for item in (args[0] if args else [tokens[k + 2:]]):
                    self.macro_args.setdefault(t, set()).update(w for w in item if is_name(w))
            elif t == "using" and k + 2 < n and is_name(tokens[k + 1]) and tokens[k + 2] == "=":
                j = k + 3
                while j < n and tokens[j] != ";":
                    j += 1
                self.alias_words.setdefault(tokens[k + 1], set()).update(w for w in tokens[k + 3:j] if is_name(w))
            elif t == "typedef":
                j = k + 1
                while j < n and tokens[j] != ";":
                    j += 1
                words = [w for w in tokens[k + 1:j] if is_name(w)]
                if words:
                    self.alias_words.setdefault(words[-1], set()).update(words[:-1])

    def _uses(self, tokens):
        """The names the file uses other than as the callee of a call
        (`&f`, `f` passed on, `using a::f;`, `f<T>(...)`), and those it calls
        with a braced list as an argument."""
        self.uncalled = set()
        self.braced_calls = set()
        n = len(tokens)
        for k, t in enumerate(tokens):
            if not is_name(t) or (k > 0 and tokens[k - 1] in (".", "->")):
                continue
            if k + 1 >= n or tokens[k + 1] != "(":
                self.uncalled.add(t)
                continue
            depth = 0
            for j in range(k + 1, n):
                u = tokens[j]
                if u == "{" and depth == 1 and tokens[j - 1] in ("(", ","):
                    self.braced_calls.add(t)
                    break
                if u in ("(", "[", "{"):
                    depth += 1
                elif u in (")", "]", "}"):
                    depth -= 1
                    if depth == 0:
                        break

    def _declarations(self, tokens):
        # For each open brace: (kind, namespace, lookup scope). The kind is
        # "anon", "ns", "enum" (an unscoped one) or "other"; the lookup scope
        # is where a name used inside is looked up first, a class written
        # like a namespace ("zolva::ui::Table").
        scopes = []
        statement = []

        def at_namespace_scope():
            return all(k in ("anon", "ns") for k, _, _ in scopes)

        def where():
            return scopes[-1][1] if scopes else ""

        def in_anon():
            return any(k == "anon" for k, _, _ in scopes)

        def add(name, local, kind="f"):
            (self.local if local else self.outer).add((where(), name))
            self.kinds.setdefault((where(), name), set()).add(kind)

        def finish(s):
            template = s[:1] == ["template"]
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
                        self.opaque.add((where(), t))
                return
            if s[0] == "using":
                if len(s) > 1 and s[1] == "namespace":
                    self.leaks.append("using namespace " + "".join(s[2:]))
                elif len(s) > 2 and s[2] == "=":
                    add(s[1], local, "t")
                elif is_name(s[-1]):
                    add(s[-1], local)  # a using-declaration may bring functions
                    self.opaque.add((where(), s[-1]))
                return
            if s[0] == "namespace":  # an alias
                if len(s) > 2 and s[2] == "=":
                    self.aliases.setdefault(s[1], set()).add("".join(s[3:]))
                    add(s[1], local, "t")
                return
            name, kind = declared_name(s)
            if name:
                add(name, local, "t" if s[0] == "typedef" else kind)
                if kind == "f" and not name.startswith("operator") and s[0] != "typedef":
                    self.functions.setdefault((where(), name), []).append(Function(s, template, local))

        def namespace_head(s):
            """Where `s` opens a namespace, the index of its keyword."""
            if "namespace" not in s:
                return None
            k = len(s) - 1 - s[::-1].index("namespace")
            return k if all(is_name(t) or t == "::" for t in s[k + 1:]) else None

        def body_scope(s):
            """Where names used in the brace `s` opens are looked up first:
            the class it defines, or the class or namespace that qualifies
            the function it defines, else the namespace it is in."""
            body = skip_template_head(s)
            if body[:1] and body[0] in KEYWORDS:
                name, _ = declared_name(body)
                return join(where(), name) if name else where()
            qualifier = declarator_qualifier(body)
            if qualifier is None:
                return where()
            absolute, parts = qualifier
            if absolute:
                return "::".join(parts)
            # `develop::attach::Screen::draw` inside zolva::develop names
            # zolva::develop::attach: a qualifier's first name is looked up
            # outward from here.
            outer = where().split("::") if where() else []
            for i in range(len(outer) - 1, -1, -1):
                if outer[i] == parts[0]:
                    return "::".join(outer[:i] + parts)
            return join(where(), "::".join(parts))

        previous, last_body = None, ""
        opened = {}  # depth -> (key, first token, template) of a class being defined at namespace scope
        for i, t in enumerate(tokens):
            if scopes and scopes[-1][0] == "enum" and all(k in ("anon", "ns", "enum") for k, _, _ in scopes):
                if is_name(t) and previous in ("{", ","):
                    add(t, in_anon(), "v")
            if is_name(t) and previous not in (".", "->", "::"):
                self.mentioned_in.setdefault(t, set()).add(scopes[-1][2] if scopes else "")
                following = tokens[i + 1] if i + 1 < len(tokens) else None
                declaring = previous is not None and is_name(previous) and previous not in BEFORE_A_CALL
                if following in ("(", "<") and not declaring:
                    self.called.setdefault(t, set()).add(scopes[-1][2] if scopes else "")
            elif is_name(t) and previous == "::":
                before = tokens[i - 2] if i >= 2 and is_name(tokens[i - 2]) else ""
                self.qualified.setdefault(t, set()).add(before)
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
                        inner = join(where(), name) if name else where()
                        scopes.append(("anon" if not name else "ns", inner, inner))
                        self.namespaces.add(inner)
                    elif extern:
                        scopes.append(("ns", where(), where()))
                    elif not statement or statement[0] == ",":
                        # A constructor's body after a braced member initializer.
                        scopes.append(("other", where(), last_body))
                    else:
                        finish(statement)
                        body = skip_template_head(statement)
                        unscoped_enum = body[:1] == ["enum"] and body[1:2] not in (["class"], ["struct"])
                        last_body = body_scope(statement)
                        if body[:1] and body[0] in KEYWORDS:
                            name, _ = declared_name(body)
                            if name:
                                opened[len(scopes)] = ((where(), name), i + 1, statement[:1] == ["template"], body[0])
                        scopes.append(("enum" if unscoped_enum else "other", where(), last_body))
                    statement = []
                else:
                    scopes.append(("other", where(), scopes[-1][2]))
            elif t == "}":
                if at_namespace_scope() and statement:  # a macro's line needs no semicolon
                    finish(statement)
                    statement = []
                if scopes:
                    scopes.pop()
                    if len(scopes) in opened:
                        key, first, template, keyword = opened.pop(len(scopes))
                        self.classes.setdefault(key, []).append(Class(tokens[first:i], template, keyword))
            elif at_namespace_scope():
                if t == ";":
                    finish(statement)
                    statement = []
                else:
                    statement.append(t)
            previous = t


def converting_constructor(body, c):
    """Whether the body of class `c` declares a constructor one argument
    can call, other than the copy and move constructors, that is not
    explicit; or may: a constructor template, inherited constructors, a
    macro invocation."""
    for k, t, depth, start in body_statements(body):
        if depth != 0 or t in ("(", "[", "{", ")", "]", "}"):
            continue
        if k == start and re.fullmatch(r"[A-Z][A-Z0-9_]+", t) and body[k + 1:k + 2] == ["("]:
            return True
        if t == "using" and k == start:
            j = k
            while j < len(body) and body[j] != ";":
                j += 1
            names = [w for w in body[k + 1:j] if is_name(w)]
            if len(names) >= 2 and names[-1] == names[-2]:
                return True
        if t != c or body[k + 1:k + 2] != ["("] or (k > 0 and body[k - 1] in ("~", "::", "operator")):
            continue
        head = body[start:k]
        if "template" in head:
            return True
        params = parameters(body, k + 1)
        if params is None:
            return True
        explicit = any(h == "explicit" and body[start + i + 1:start + i + 2] != ["("] for i, h in enumerate(head))
        required = 0
        for p, default in params:
            if default or p == ["..."] or "..." in p:
                break
            required += 1
        variadic = any("..." in p for p, _ in params)
        if not (required <= 1 and (len(params) >= 1 or variadic)):
            continue
        copy = len(params) == 1 and [t for t in unnamed(params[0][0]) if t not in CV] in ([c, "&"], [c, "&", "&"])
        if not explicit and not copy:
            return True
    return False


def join(namespace, name):
    return namespace + "::" + name if namespace and name else (name or namespace)


def declarator_qualifier(s):
    """The qualifier of the function a declaration (as tokens) defines, as
    (absolute, [parts]), or None when it has none."""
    depth, end = 0, None
    for k, t in enumerate(s):
        if t == "operator" or (t == "(" and depth == 0):
            end = k
            break
        if t in ("<", ">"):
            depth = depth + 1 if t == "<" else max(0, depth - 1)
        elif t in ("=", "{", ";") and depth == 0:
            return None
    if end is None:
        return None
    j = end - 1
    if s[end] != "operator":
        j = skip_back_template_args(s, j)
        if j < 0 or not is_name(s[j]):
            return None
        j -= 1
        if j >= 0 and s[j] == "~":
            j -= 1
    parts = []
    while j >= 0 and s[j] == "::":
        j = skip_back_template_args(s, j - 1)
        if j < 0 or not is_name(s[j]):
            return True, parts  # `::name`: the global namespace
        parts.insert(0, s[j])
        j -= 1
    return (False, parts) if parts else None


def skip_back_template_args(s, j):
    """From a closing `>` at j, the index before its template argument list."""
    if j < 0 or s[j] != ">":
        return j
    depth = 0
    while j >= 0:
        depth += {">": 1, "<": -1}.get(s[j], 0)
        j -= 1
        if depth == 0:
            break
    return j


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
        self.src = src
        self.parts = parts
        self.mentions = set().union(*(p.words for p in parts))
        self.uncalled = set().union(*(p.uncalled for p in parts))
        self.braced_calls = set().union(*(p.braced_calls for p in parts))
        self.qualifiers = set().union(*(p.qualifiers for p in parts))
        self.namespaces = set().union(*(p.namespaces for p in parts))
        self.local = src.local | {("", m) for m in src.macros}
        self.outer = src.outer
        self.aliases = {}
        self.locals_seen = set().union(*(p.local for p in parts))
        for p in parts:
            for name, targets in p.aliases.items():
                self.aliases.setdefault(name, set()).update(targets)
        self.kinds = {}
        self.mentioned_in = {}
        self.qualified = {}
        self.called = {}
        for p in parts:
            for name, scopes in p.called.items():
                self.called.setdefault(name, set()).update(scopes)
        for p in parts:
            for name, qualifiers in p.qualified.items():
                self.qualified.setdefault(name, set()).update(qualifiers)
            for key, kinds in p.kinds.items():
                self.kinds.setdefault(key, set()).update(kinds)
            for name, scopes in p.mentioned_in.items():
                self.mentioned_in.setdefault(name, set()).update(scopes)
        self.nominated = set().union(*(p.nominated for p in parts))
        self.members = {}  # class (as "a::b::C") -> the member names of each of its definitions
        for p in parts:
            for (namespace, name), definitions in p.classes.items():
                for d in definitions:
                    if not d.enum:
                        self.members.setdefault(join(namespace, name), []).append(d.members)
        self.alone = src.leaks + ["#define " + m for m in sorted(src.macros)]

    def declared_in(self, headers):
        return set().union(*(self.tree.source(h).declared for h in headers))

    def new_to(self, other):
        """What this file brings into a unit `other` shares: its own names,
        and those of the headers it includes and `other` does not. A name a
        header both include declares is no new one."""
        shared = self.declared_in(self.headers & other.headers)
        return self.local | (self.outer - shared) | self.declared_in(self.headers - other.headers)

    def directive(self, namespace):
        """Whether a using-directive of this file's could make a name of
        `namespace` visible where it was not: any but one of the standard
        library's namespaces, which hold none of ours and nominate only
        their own (such a one matters to global names, which its names
        join)."""
        def standard(n):
            return n.lstrip(":").split("::")[0] == "std"
        return any(not standard(n) or not namespace or namespace.split("::")[0] == "std" for n in self.nominated)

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

    def affected_by(self, namespace, name, kinds, local, declared_only=False):
        """Whether `name` of `namespace`, declared as `kinds` by another
        file (`local`: in an anonymous namespace or static), could change
        what a name of this file means, or clash with it.

        Any name matters to a use inside its namespace that no declaration
        of this file's in a nearer namespace shields (one in the same
        namespace would clash with it, or join its overloads), and to a use
        qualified by its namespace. A function (or a name of unknown kind)
        matters also to a call where argument-dependent lookup may look
        into its namespace; a type or a variable has no such reach. A class
        the other file only declares (`class C;`, `declared_only`) is the
        one a use qualified by its namespace names already, or that use
        would not compile: only an unqualified use can be changed by it."""
        if self.directive(namespace) or name.startswith("operator") or not kinds:
            return self.reaches(namespace, name)
        if not local and self.same_class(namespace, name, kinds):
            return False
        for scope in self.mentioned_in.get(name, ()):
            if namespace and scope != namespace and not scope.startswith(namespace + "::"):
                continue
            if not self.declares_between(scope, namespace, name):
                return True
        if declared_only:
            return False
        if self.qualifies(namespace, name):
            return True
        plain = not (kinds - {"c", "t", "v"})
        return not plain and self.calls_by_adl(name) and self.reaches(namespace, name)

    def qualifies(self, namespace, name):
        """Whether a use of `name` qualified by a namespace of this file's
        could be one of `namespace` (by its last component, through the
        file's namespace aliases)."""
        last = namespace.rsplit("::", 1)[-1]
        return any(any(t.rsplit("::", 1)[-1] == last for t in self.aliases.get(q, {q}))
                   for q in self.qualified.get(name, ()))

    def may_name(self, namespace, c):
        """Whether this file could name the class `c` of `namespace`: used
        unqualified inside that namespace (or where a using-directive of its
        own may reach it), qualified by it, or in a macro's text."""
        if self.directive(namespace) or any(c in words for p in self.parts for words in p.macro_words.values()):
            return True
        if any(s == namespace or s.startswith(namespace + "::") for s in self.mentioned_in.get(c, ())):
            return True
        return "" in self.qualified.get(c, ()) or self.qualifies(namespace, c)

    def calls_by_adl(self, name):
        """Whether a call of `name` of this file's may look it up by argument-dependent lookup: one
        from a scope no class of which has a member so named (a member found stops that lookup)."""
        for scope in self.called.get(name, ()):
            while scope and not (self.members.get(scope) and all(name in m for m in self.members[scope])):
                scope = scope.rsplit("::", 1)[0] if "::" in scope else ""
            if not scope:
                return True
        return False

    def same_class(self, namespace, name, kinds):
        """Whether this file declares the same class: one of a named
        namespace that both declare only as a class (the rule of one
        definition makes them one)."""
        key = (namespace, name)
        return kinds == {"c"} and self.kinds.get(key) == {"c"} and key not in self.locals_seen

    def declares_between(self, scope, namespace, name):
        """Whether this file declares `name` in `scope` or a namespace or
        class between it and `namespace` (not in `namespace` itself)."""
        while scope != namespace and scope:
            if (scope, name) in self.kinds:
                return True
            # A class's member, where each definition of that class declares it so.
            if self.members.get(scope) and all(name in m for m in self.members[scope]):
                return True
            scope = scope.rsplit("::", 1)[0] if "::" in scope else ""
        return False

    def brings_to(self, other):
        """The names this file brings into a unit `other` shares that could
        change or break what `other` means."""
        return {n for ns, n in self.new_to(other)
                if other.affected_by(ns, n, self.kinds.get((ns, n)), (ns, n) in self.locals_seen,
                                     self.declared_only(ns, n))
                and not self.out_of_reach(other, ns, n)}

    def declared_only(self, namespace, name):
        """Whether this file's side only declares `name` of `namespace` as
        a class, in a named namespace, and defines it nowhere."""
        key = (namespace, name)
        return (self.kinds.get(key) == {"c"} and key not in self.locals_seen
                and not any(key in p.classes for p in self.parts))

    def adds(self, other):
        """The files of this one's unit whose declarations `other` lacks:
        its own text and the headers `other` does not include."""
        return [self.src] + [self.tree.source(h) for h in sorted(self.headers - other.headers)]

    def out_of_reach(self, other, namespace, name):
        """Whether the function `name` of `namespace` this file brings is one
        no call of `other` can choose (see the module's docstring): each of
        its declarations new to `other` takes a type of this file's that
        `other` cannot name nor convert to, and `other` names the function
        only as the callee of calls, in a namespace where it already finds
        the function or only by argument-dependent lookup."""
        key = (namespace, name)
        added = self.adds(other)
        if self.kinds.get(key) != {"f"} or any(key in p.opaque for p in added) or other.directive(namespace):
            return False
        if name in other.uncalled or name in other.braced_calls:
            return False
        # Conversion function templates, ours or a library's, could make any class.
        both = self.parts + other.parts
        if any(p.conversion_template for p in both) or (self.mentions | other.mentions) & JSON_HOOKS:
            return False
        if any(lib.startswith(CONVERTS_TO_ANY) for p in both for lib in p.libraries):
            return False
        if not self.shields(other, namespace, name):
            return False
        theirs = {d.signature() for p in other.parts for d in p.functions.get(key, ()) if not d.local}
        # A redeclaration of one of the other file's changes nothing, unless it adds a default.
        declarations = [d for p in added for d in p.functions.get(key, ())
                        if d.local or d.signature() is None or d.signature() not in theirs
                        or any(default for _, default in d.params)]
        if not declarations:
            return False
        for d in declarations:
            if d.template or d.params is None:
                return False
            if not any(not default and self.unreachable_type(other, namespace, p) for p, default in d.params):
                return False
        return True

    def shields(self, other, namespace, name):
        """Whether `other`'s unqualified uses of `name` inside `namespace`
        already find it there, so that one more overload only joins the set
        and hides no declaration of an outer namespace."""
        uses = [s for s in other.mentioned_in.get(name, ())
                if (not namespace or s == namespace or s.startswith(namespace + "::"))
                and not other.declares_between(s, namespace, name)]
        if not uses:
            return True
        if not other.kinds.get((namespace, name)) or other.kinds[(namespace, name)] != {"f"}:
            return False
        outer = namespace
        while outer:
            outer = outer.rsplit("::", 1)[0] if "::" in outer else ""
            if (outer, name) in other.kinds:
                return False
        return True

    def unreachable_type(self, other, namespace, param):
        """Whether a parameter (as type tokens, its name possibly kept) is a
        class or enum C of `namespace` this file defines, by value or
        reference, that `other` cannot hold a value of nor convert to."""
        p = [t for t in unnamed(param) if t not in CV]
        if p[-2:] == ["&", "&"]:  # && is two tokens
            p = p[:-1]
        if p[-1:] == ["&"]:
            p = p[:-1]
        if len(p) != 1 or not is_name(p[0]) or p[0] in BUILTIN:
            return False
        c = p[0]
        if other.may_name(namespace, c) or self.kinds.get((namespace, c)) != {"c"}:
            return False
        outer = namespace
        while outer:  # an outer C would be the one the parameter names where it is declared first
            outer = outer.rsplit("::", 1)[0] if "::" in outer else ""
            if (outer, c) in self.kinds:
                return False
        definitions = [d for part in self.parts for d in part.classes.get((namespace, c), ())]
        if len(definitions) != 1 or definitions[0].template:
            return False
        if not definitions[0].enum and converting_constructor(definitions[0].body, c):
            return False
        # C and every alias or macro of this side's that stands for a type
        # made of C: no conversion function, base clause or macro argument
        # of this side may name one.
        names, macros, grew = {c}, set(), True
        while grew:
            grew = False
            for part in self.parts:
                for alias, words in list(part.alias_words.items()) + list(part.macro_words.items()):
                    if alias not in names and words & names:
                        names.add(alias)
                        macros |= {alias} & set(part.macro_words)
                        grew = True
        if any(macros & part.words for part in self.parts):
            return False
        # A macro may declare a class of its argument, or a conversion: all
        # but those of ours whose text declares neither.
        plain = {m for part in self.parts for m, words in part.macro_words.items()
                 if not words & {"class", "struct", "union", "operator"}}
        return not any(names & (part.converts_to | part.bases) for part in self.parts) and \
            not any(names & words for part in self.parts for m, words in part.macro_args.items() if m not in plain)

    def clashes(self, other):
        names = self.brings_to(other) | other.brings_to(self)
        # One alias for one namespace, wherever the files declare it, is one name.
        return {n for n in names if not (len(self.aliases.get(n, ())) == 1 and self.aliases.get(n) == other.aliases.get(n))}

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
