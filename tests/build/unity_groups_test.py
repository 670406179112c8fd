#!/usr/bin/env python3
"""Which program sources cmake/unity_groups.py lets share a compile."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "unity_groups.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import unity_groups  # noqa: E402

HEADER = """#pragma once
namespace zolva::lib {
std::string Render(int n);
inline std::string Shout(std::string s) { return clean(s); }
}  // namespace zolva::lib
"""

# Headers a case may include besides lib/lib.h.
HEADERS = {
    "lib/time.h": "#pragma once\nnamespace zolva {\nstruct Time { long s; };\n}\n",
    "lib/opts.h": "#pragma once\nnamespace zolva::lib {\nstruct Options { int n; };\n}\n",
    "lib/conn.h": "#pragma once\nnamespace grpc {\nclass Channel;\n}\nnamespace zolva::lib {\nint Dial(grpc::Channel* c);\n}\n",
    "lib/clock.h": "#pragma once\nnamespace zolva::lib {\nlong Now();\n}\n",
    "lib/row.h": "#pragma once\nnamespace zolva::lib {\nstruct Row {};\n}\n",
    "lib/show.h": '#pragma once\n#include "lib/row.h"\nnamespace zolva::lib {\nstd::string Show(const Row& r);\n}\n',
    "lib/policy.h": "#pragma once\nnamespace zolva::lib {\nstruct Policy {\n  std::string id;\n};\n"
                    "void to_json(nlohmann::json& j, const Policy& p);\n}\n",
    "lib/role_macro.h": "#pragma once\n#define ROLE zolva::lib::Role\n",
    "lib/check.h": "#pragma once\n#define ZOLVA_CHECK(x) static_assert(sizeof(x) > 0)\n",
    "lib/chrono.h": "#pragma once\nnamespace zolva::lib {\nusing namespace std::chrono_literals;\n}\n",
    "lib/message.h": "#pragma once\nnamespace api::v2 {\nclass Role;\n}\nnamespace zolva::lib {\n"
                     "void Fill(const api::v2::Role& r);\n}\n",
    "lib/picks.h": "#pragma once\nnamespace zolva::b {\nusing namespace zolva::a;\n}\n",
}
PICK_A = "namespace zolva::a {\nnamespace {\nint Pick(int n) { return n; }\n}  // namespace\n}\n"
PICK_B = "namespace zolva::b {\nint Pick(long n) { return 1; }\nint u() { return Pick(2); }\n}\n"
# A file-local type, and a file whose own type of that name is meant where it names the other's namespace.
ROW_A = "namespace zolva::a {\nnamespace {\nstruct Row { int n; };\n}  // namespace\n}\n"
ROW_B = ("namespace zolva::a {\nint Count();\n}\nnamespace zolva::b {\nstruct Row { long n; };\n"
         "int u() { return a::Count() + Row{1}.n; }\n}\n")


def role(members="std::string id;", decl="void to_json(nlohmann::json& j, const Role& r);", extra="", head=""):
    """A file of its own record with an overload of to_json for it."""
    return ('%snamespace zolva::lib {\nstruct Base {\n  Base(int n);\n};\nstruct Role {\n  %s\n};\n%s\n%s\n}\n'
            % (head, members, decl, extra))


HEADERS["lib/role.h"] = "#pragma once\n" + role()

# A file that calls to_json for its own record, in the namespace of both.
CALLS = ('#include "lib/policy.h"\nnamespace zolva::lib {\n'
         "void b(nlohmann::json& j, const Policy& p) { to_json(j, p); }\n}\n")

# (what a.cc holds, what b.cc holds, whether they may share a compile)
CASES = [
    ("a helper of each, named apart",
     "namespace {\nint twice(int n) { return 2 * n; }\n}  // namespace\n",
     "namespace {\nint thrice(int n) { return 3 * n; }\n}  // namespace\n", True),
    ("the same helper name with other parameters",
     "namespace {\nint pad(int n) { return n; }\n}  // namespace\n",
     "namespace {\nstd::string pad(const std::string& s) { return s; }\n}  // namespace\n", False),
    ("a helper name the other file calls from an outer namespace",
     "namespace zolva::lib {\nnamespace {\nint quote(const char*) { return 0; }\n}  // namespace\n}\n",
     "namespace zolva::lib {\nint f() { return quote(\"x\"); }\n}\n", False),
    ("a file-local helper a later header's inline code calls",
     "namespace zolva::lib {\nnamespace {\nstd::string clean(std::string s) { return s; }\n}  // namespace\n}\n",
     '#include "lib/lib.h"\nint g() { return 1; }\n', False),
    ("a public function one defines and the other calls",
     '#include "lib/lib.h"\nnamespace zolva::lib {\nstd::string Render(int n) { return {}; }\n}\n',
     '#include "lib/lib.h"\nint h() { return zolva::lib::Render(1).size(); }\n', True),
    ("a function only one file declares, outside any header",
     "namespace zolva::lib {\nint Helper(long n);\nint Helper(long n) { return n; }\n}\n",
     "namespace zolva::lib {\nint k() { return Helper(2); }\n}\n", False),
    ("a static function",
     "static int counter() { return 1; }\n",
     "int m() { return counter(); }\n", False),
    ("a file-local type and an alias",
     "namespace {\nstruct Options { int n; };\nusing Clock = long;\n}  // namespace\n",
     "int o(Clock c) { return c; }\n", False),
    ("names the other file only mentions in comments and strings",
     "namespace {\nint width() { return 80; }\n}  // namespace\n",
     '// width is not called here\nconst char* p = "width";\nconst char* r = R"(width())";\n', True),
    ("a namespace alias that hides the namespace the other file means",
     "namespace zolva {\nnamespace {\nnamespace v1 = ::api::registry;\n}  // namespace\n}\n",
     "namespace zolva {\nint n() { return v1::kLimit; }\n}\n", False),
    ("the same alias in both files",
     "namespace fs = std::filesystem;\nint a1() { return 1; }\n",
     "namespace fs = std::filesystem;\nint b1() { return fs::exists(\"x\"); }\n", True),
    ("an unscoped enumerator",
     "namespace {\nenum Mode { kDefault, kFast };\n}  // namespace\n",
     "int e() { return kDefault; }\n", False),
    ("a name a macro invocation declares",
     "namespace {\nZOLVA_SENTINEL(ErrGone, \"gone\")\n}  // namespace\n",
     "int s() { return ErrGone() ? 1 : 0; }\n", False),
    ("a helper in a namespace the other file neither is in nor names", PICK_A, PICK_B, True),
    ("a file-local type where the other file means its own", ROW_A, ROW_B, True),
    ("the same, a header of the other file's nominating a standard namespace",
     ROW_A, '#include "lib/chrono.h"\n' + ROW_B, True),
    ("a header of the other file's nominating the helper's namespace",
     PICK_A, '#include "lib/picks.h"\nnamespace zolva {\nint Pick(long n);\n}\nnamespace zolva::b {\n'
     "int u() { return Pick(2); }\n}\n", False),
    ("the same, named with its namespace",
     "namespace zolva::a {\nint Pick(int n);\nint Pick(int n) { return n; }\n}\n",
     "namespace zolva::b {\nint v() { return a::Pick(2); }\n}\n", False),
    ("a header one file includes and the other does not",
     '#include "lib/lib.h"\nint w() { return 1; }\n',
     "namespace zolva::lib::deep {\nint x() { return Render(1).size(); }\n}\n", False),
    ("an operator of the other file's namespace",
     "namespace zolva {\nnamespace {\nstruct Row { Row(int) {} };\nbool operator==(Row, Row) { return true; }\n}\n}\n",
     "namespace zolva::c {\nbool y(int a, int b) { return a == b; }\n}\n", False),
    ("a type of one file's header, where the other file's own nearer one is meant",
     '#include "lib/time.h"\nint a() { return 1; }\n',
     "namespace zolva::lib {\nusing Time = long;\nTime now();\n}\n", True),
    ("a type of one file's header that would hide the outer one the other file means",
     '#include "lib/opts.h"\nint a() { return 1; }\n',
     "struct Options { int m; };\nnamespace zolva::lib {\nint g() { Options o{1}; return o.m; }\n}\n", False),
    ("the same class declared by both",
     '#include "lib/conn.h"\nint a(grpc::Channel* c) { return zolva::lib::Dial(c); }\n',
     "namespace grpc {\nclass Channel;\n}\nint b(grpc::Channel* c) { return c != nullptr; }\n", True),
    ("a class of one name, file-local in one file",
     "namespace zolva::lib {\nnamespace {\nstruct Row { int n; };\n}\nint a() { return Row{1}.n; }\n}\n",
     "namespace zolva::lib {\nstruct Row;\nint b(Row* r);\n}\n", False),
    ("a function of another namespace the other file only declares a member by",
     '#include "lib/clock.h"\nint a() { return 1; }\n',
     "namespace zolva::ui {\nstruct Clock {\n  long Now() const;\n};\n}\n", True),
    ("a call argument-dependent lookup could take to the other file's function",
     '#include "lib/show.h"\nint a() { return 1; }\n',
     '#include "lib/row.h"\nnamespace zolva::ui {\nstd::string b(const zolva::lib::Row& r) { return Show(r); }\n}\n',
     False),
    ("a use qualified by the namespace of the other file's function",
     '#include "lib/clock.h"\nint a() { return 1; }\n',
     "namespace zolva::ui {\nlong b() { return lib::Now(); }\n}\n", False),
    ("a member function of the other file's class named like the helper",
     "namespace zolva::lib {\nnamespace {\nint Width(int n) { return n; }\n}  // namespace\n}\n",
     "namespace zolva::lib {\nstruct List {\n  int Width() const;\n  int Wide() const { return 2 * Width(); }\n};\n"
     "int List::Width() const { return Width() + 1; }\n}\n", True),
    ("a data member of the other file's class named like the type",
     "namespace zolva::lib {\nstruct Interactive {};\n}\n",
     "namespace zolva::lib {\nstruct Options {\n  bool Interactive = false;\n};\n}\n", True),
    ("a use in the class before its member of that name",
     "namespace zolva::lib {\nnamespace {\nconstexpr int Width(int n) { return n; }\n}  // namespace\n}\n",
     "namespace zolva {\nconstexpr int Width(long n) { return 1; }\n}\nnamespace zolva::lib {\nstruct List {\n"
     "  static constexpr int kWide = Width(2);\n  int Width() const;\n};\n}\n", False),
    ("a use in an initializer in the class",
     "namespace zolva::lib {\nnamespace {\nconstexpr int Width = 3;\n}  // namespace\n}\n",
     "namespace zolva {\nconstexpr int Width = 1;\n}\nnamespace zolva::lib {\nstruct List {\n"
     "  static constexpr bool kWide = 2 > Width;\n};\n}\n", False),
    ("a friend of the other file's class, which is no member",
     "namespace zolva::lib {\nnamespace {\nint Width(int n) { return n; }\n}  // namespace\n}\n",
     "namespace zolva::lib {\nstruct List {\n  friend int Width(const List& l);\n"
     "  int n() const { return Width(*this); }\n};\n}\n", False),
    ("member functions are not the file's names",
     "namespace {\nstruct Box {\n  int size() const { return 1; }\n};\n}  // namespace\n",
     "int q(const std::string& s) { return s.size(); }\n", True),
    # An overload only a type of its own file can reach.
    ("an overload for a record of its own the other file never names", role(), CALLS, True),
    ("the same, the other file declaring the record",
     role(), CALLS + "namespace zolva::lib {\nstruct Role;\nRole& Current();\n}\n", False),
    ("the same, the other file's header naming it in a macro", role(), '#include "lib/role_macro.h"\n' + CALLS, False),
    ("the same, called from another namespace",
     role(), '#include "lib/policy.h"\nnamespace zolva::ui {\n'
     "void b(nlohmann::json& j, const lib::Policy& p) { to_json(j, p); }\n}\n", True),
    ("an overload for an enum of its own",
     role(decl="enum class Level { kLow, kHigh };\nstd::string String(Level l);"),
     '#include "lib/policy.h"\nnamespace zolva::lib {\nstd::string String(const Policy& p);\n'
     "std::string b(const Policy& p) { return String(p); }\n}\n", True),
    ("a record with explicit and copy constructors",
     role(members="explicit Role(std::string id);\n  Role(const Role& other);\n  Role(Role&&) = default;"), CALLS, True),
    ("a record with a converting constructor", role(members="Role(std::string id);"), CALLS, False),
    ("a record with a constructor one argument can call",
     role(members="explicit Role();\n  Role(std::string id, int n = 0);"), CALLS, False),
    ("a record that inherits constructors", role(members="using Base::Base;"), CALLS, False),
    ("a record a conversion function makes", role(extra="struct Token {\n  operator Role() const;\n};"), CALLS, False),
    ("a record a class derives from", role(extra="struct Admin : Role {};"), CALLS, False),
    ("a record a library macro is given", role(extra="inline void wrap() { LIBRARY_WRAP(Role); }"), CALLS, False),
    ("a record one of our macros is given that declares nothing",
     role(head='#include "lib/check.h"\n', extra="inline void check() { ZOLVA_CHECK(Role); }"), CALLS, True),
    ("a record json can be converted to", role(extra="void from_json(const nlohmann::json& j, Role& r);"), CALLS,
     False),
    ("a conversion function template the other file has",
     role(), CALLS + "struct Any {\n  template <class T>\n  operator T() const;\n};\n", False),
    ("a call with a braced list",
     role(), '#include "lib/policy.h"\nnamespace zolva::lib {\nvoid b(nlohmann::json& j) { to_json(j, {}); }\n}\n',
     False),
    ("the function named but not called", role(), CALLS + "auto* f = &zolva::lib::to_json;\n", False),
    ("an outer overload the other file calls before its own namespace's",
     role(), "namespace zolva {\nvoid to_json(nlohmann::json& j, int n);\n}\nnamespace zolva::lib {\n"
     "void b(nlohmann::json& j) { to_json(j, 1); }\nstruct Policy {};\n"
     "void to_json(nlohmann::json& j, const Policy& p);\n}\n", False),
    ("a function template, whose parameter may be named as the record",
     role(decl="template <class Role>\nvoid to_json(nlohmann::json& j, const Role& r);"), CALLS, False),
    ("a default for the record", role(decl="void to_json(nlohmann::json& j, const Role& r = Role());"),
     CALLS, False),
    ("a pointer to the record, which nullptr converts to",
     role(decl="void to_json(nlohmann::json& j, const Role* r);"), CALLS, False),
    ("the record as a template argument, which std::nullopt converts to",
     role(decl="void to_json(nlohmann::json& j, const std::optional<Role>& r);"), CALLS, False),
    ("a second overload for a type the other file has",
     role(extra="void to_json(nlohmann::json& j, int n);"), CALLS, False),
    ("a redeclaration of the other file's overload that adds a default",
     '#include "lib/policy.h"\n#include "lib/role.h"\nnamespace zolva::lib {\n'
     "void to_json(nlohmann::json& j, const Policy& p = Policy());\n}\n", CALLS, False),
    ("the same, the other file naming a class of that name of another namespace",
     role(), CALLS + "namespace zolva::lib {\nint c(const api::v2::Role* r);\n}\n", True),
    ("the same, the other file naming the record with its namespace",
     role(), CALLS + "namespace zolva::ui {\nint c(const lib::Role* r);\n}\n", False),
    # A class one side only declares, as a header declares a generated message.
    ("a declared class the other file names with its namespace",
     '#include "lib/message.h"\nint a() { return 1; }\n',
     "namespace zolva::lib {\nnamespace v2 = ::api::v2;\nint b(const v2::Role* r) { return r != nullptr; }\n}\n",
     True),
    ("a declared class that would hide the outer one the other file means",
     '#include "lib/message.h"\nint a() { return 1; }\n',
     "struct Role {};\nnamespace api::v2 {\nint b(Role* r);\n}\n", False),
    ("a definition of the other file's overload beside a header's own",
     '#include "lib/policy.h"\n#include "lib/role.h"\nnamespace zolva::lib {\n'
     "void to_json(nlohmann::json& j, const Policy& p) {}\n}\n", CALLS, True),
]


class Tree:
    def __init__(self, test, files):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)
        self.root = os.path.join(self.dir.name, "src")
        for rel, text in files.items():
            path = os.path.join(self.root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def groups(self, *rels, batch=8):
        tree = unity_groups.Tree([self.root])
        targets = {"t": {"dir": self.root, "sources": [self.path(r) for r in rels]}}
        return unity_groups.group(targets, batch, tree)["t"]["groups"]


class Grouping(unittest.TestCase):
    def test_pairs(self):
        for name, a, b, together in CASES:
            with self.subTest(name):
                t = Tree(self, dict(HEADERS, **{"lib/lib.h": HEADER, "lib/a.cc": a, "lib/b.cc": b}))
                self.assertEqual(t.groups("lib/a.cc", "lib/b.cc"),
                                 [[t.path("lib/a.cc"), t.path("lib/b.cc")]] if together else [])

    def test_what_reaches_past_a_files_end_keeps_it_alone(self):
        for name, text in [("a using-directive", "using namespace std::chrono;\nint a() { return 1; }\n"),
                           ("a macro", "#define LIMIT 4\nint a() { return LIMIT; }\n")]:
            with self.subTest(name):
                t = Tree(self, {"a.cc": text, "b.cc": "int b() { return 2; }\n", "c.cc": "int c() { return 3; }\n"})
                self.assertEqual(t.groups("a.cc", "b.cc", "c.cc"), [[t.path("b.cc"), t.path("c.cc")]])

    def test_a_macro_undefined_at_the_files_end_reaches_no_further(self):
        t = Tree(self, {"a.cc": "#define LIMIT 4\nint a() { return LIMIT; }\n#undef LIMIT\n",
                        "b.cc": "int b() { return 2; }\n"})
        self.assertEqual(t.groups("a.cc", "b.cc"), [[t.path("a.cc"), t.path("b.cc")]])

    def test_groups_fill_up_to_the_batch(self):
        files = {"f%d.cc" % i: "int f%d() { return %d; }\n" % (i, i) for i in range(5)}
        t = Tree(self, files)
        self.assertEqual([len(g) for g in t.groups(*sorted(files), batch=2)], [2, 2])


class Check(unittest.TestCase):
    def test_an_edit_that_breaks_a_group_fails_and_marks_it_stale(self):
        t = Tree(self, {"a.cc": "int a() { return 1; }\n", "b.cc": "int b() { return 2; }\n"})
        work = t.dir.name
        groups = os.path.join(work, "groups.json")
        with open(groups, "w") as f:
            json.dump({"t": {"dir": t.root, "groups": [[t.path("a.cc"), t.path("b.cc")]]}}, f)
        stamp, stale = os.path.join(work, "t.checked"), os.path.join(work, "stale")
        env = dict(os.environ, ZOLVA_UNITY_ROOTS=t.root)

        def check():
            return subprocess.run([sys.executable, SCRIPT, "check", groups, "t", stamp, stamp + ".d", stale],
                                  env=env, capture_output=True, text=True)

        ok = check()
        self.assertEqual(ok.returncode, 0, ok.stderr)
        with open(stamp + ".d") as f:
            self.assertIn(t.path("b.cc"), f.read())
        self.assertFalse(os.path.exists(stale))

        with open(t.path("a.cc"), "a") as f:
            f.write("namespace {\nint b2() { return 0; }\nint b() ;\n}  // namespace\n")
        broken = check()
        self.assertEqual(broken.returncode, 1)
        self.assertIn("a.cc and b.cc share b", broken.stderr)
        self.assertTrue(os.path.exists(stale))


if __name__ == "__main__":
    unittest.main()
