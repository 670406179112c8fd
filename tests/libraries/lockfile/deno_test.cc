/*
 * Feeds small deno.lock documents to parseDenoPackages and compares either the packages found or
 * the exact error text. Most cases go through two helpers: one wraps a body in a version 5
 * document, the other parses it and gives the packages as sorted strings. The documents exercise a
 * walk that starts at the workspace's dependencies, maps each through "specifiers" to an entry
 * under "jsr" or "npm", and follows the dependencies recorded there. Packages the walk doesn't
 * reach are left out of the result.
 */
#include "libraries/lockfile/deno.h"
#include "support/test_paths.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace zolva::jslockfile {
namespace {

std::vector<std::string> listed(const std::string& doc) {
  auto r = parseDenoPackages(doc);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  std::vector<std::string> out;
  // Returns before the loop dereferences a failed result. The EXPECT above has already failed the
  // test, so the empty list can't pass for a real one.
  if (!r.ok()) return out;
  for (const auto& p : *r)
    out.push_back(p.Name + "@" + p.Version + (p.RegistryName.empty() ? "" : "=" + p.RegistryName) +
                  (p.Integrity.empty() ? "" : " " + p.Integrity));
  std::sort(out.begin(), out.end());
  return out;
}

// The body is one or more members without the outer braces. It can't be empty, as the comma after
// the version would then be left dangling.
std::string lock(const std::string& body) { return "{\"version\": \"5\", " + body + "}"; }

TEST(Deno, WalksFromWorkspaceRootsThroughJsr) {
  std::string doc = lock(R"(
    "specifiers": {"jsr:@std/path@^1.0.0": "1.0.8", "npm:left@1": "1.0.0", "npm:used@^2": "2.0.0"},
    "jsr": {"@std/path@1.0.8": {"dependencies": ["npm:used@^2"]}},
    "npm": {
      "used@2.0.0": {"integrity": "sha512-u", "dependencies": ["dep", "al@npm:real@3.0.0_peer"]},
      "dep@1.0.0_x": {"integrity": "sha512-d", "dependencies": ["used@2.0.0"]},
      "dep@1.0.0_y": {"integrity": "sha512-d"},
      "real@3.0.0_peer": {"integrity": "sha512-r"},
      "left@1.0.0": {"integrity": "sha512-l"},
      "lonely@9.0.0": {}
    },
    "workspace": {"dependencies": ["jsr:@std/path@^1.0.0"]})");
  // "dep" is ambiguous as a bare name: two identifiers carry it.
  auto r = parseDenoPackages(doc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "resolve dependency \"dep\" of npm package \"used@2.0.0\": ambiguous package \"dep\" has 2 resolved IDs");

  // The search text has to match the document above character for character: if find gave npos,
  // erase would throw. The trailing comma goes too, which keeps the JSON valid.
  size_t at = doc.find("\"dep@1.0.0_y\": {\"integrity\": \"sha512-d\"},");
  doc.erase(at, std::string("\"dep@1.0.0_y\": {\"integrity\": \"sha512-d\"},").size());
  // With one "dep" entry left, the bare name resolves. The alias keeps its own name beside the
  // registry name, and what follows "_" is cut from versions: 3.0.0_peer gives 3.0.0. dep points
  // back to used, which is still listed once.
  EXPECT_EQ(listed(doc), (std::vector<std::string>{"al@3.0.0=real sha512-r", "dep@1.0.0 sha512-d", "used@2.0.0 sha512-u"}));
}

TEST(Deno, MembersLinksAndLooseSpecifiers) {
  std::string doc = lock(R"(
    "specifiers": {"npm:a@1": "1.0.0_s1", "npm:b@^2": "2.0.0"},
    "npm": {"a@1.0.0_s1": {}, "a@1.0.0_s2": {}, "b@2.0.0": {"dependencies": ["a@1.0.0_s2"]}},
    "workspace": {
      "members": {"m": {"packageJson": {"dependencies": ["npm:a@1"]}}},
      "links": {"l": {"devDependencies": ["npm:b", "npm:a@1"]}}
    })");
  // "npm:b" is not written as such but one specifier has its kind and name;
  // the two identifiers of a differ only after "_" and give one package.
  EXPECT_EQ(listed(doc), (std::vector<std::string>{"a@1.0.0", "b@2.0.0"}));
}

TEST(Deno, Refusals) {
  // Most cases need a workspace root that leads to the bad entry, since the walk is what finds it.
  // The version, duplicate member and "A B" cases have no root: those checks apply to the document
  // whether or not anything is reached.
  struct Case {
    std::string doc, want;
  } cases[] = {
      {R"({"version": "4"})", "unsupported deno.lock version \"4\": only version 5 is supported"},
      {R"({"version": 5})", "parse deno.lock: member \"version\": cannot read number as string"},
      {R"({"version": "5", "npm": {"a": {}, "a": {}}})", "parse deno.lock: duplicate member name \"a\""},
      {lock(R"("npm": {"a": {}}, "workspace": {"dependencies": ["npm:a"]})"),
       "invalid npm package id \"a\": missing version separator"},
      {lock(R"("npm": {"A B@1.0.0": {}})"), "invalid npm package name \"A B\" in deno.lock"},
      {lock(R"("npm": {"a@1.0.0": {}}, "workspace": {"dependencies": ["x:a"]})"),
       "resolve workspace dependency \"x:a\": unsupported package specifier \"x:a\""},
      {lock(R"("specifiers": {"npm:a@1": "1.0.0", "npm:a@^1": "1.0.0"}, "npm": {"a@1.0.0": {}},
               "workspace": {"dependencies": ["npm:a"]})"),
       "resolve workspace dependency \"npm:a\": specifier has 2 matching resolutions"},
      {lock(R"("specifiers": {"npm:a@1": ""}, "npm": {"a@1.0.0": {}}, "workspace": {"dependencies": ["npm:a@1"]})"),
       "resolve workspace dependency \"npm:a@1\": specifier has an empty resolution"},
      {lock(R"("specifiers": {"jsr:@s/x@1": "1.0.0"}, "npm": {"a@1.0.0": {}}, "workspace": {"dependencies": ["jsr:@s/x@1"]})"),
       "deno.lock references missing jsr package \"@s/x@1.0.0\""},
      {lock(R"("specifiers": {"npm:a@1": "1.0.0"}, "npm": {"a@1.0.0": {"dependencies": ["b@2.0.0"]}},
               "workspace": {"dependencies": ["npm:a@1"]})"),
       "npm package \"a@1.0.0\" references missing dependency \"b@2.0.0\""},
      {lock(R"("specifiers": {"npm:a@1": "1.0.0"}, "npm": {"a@1.0.0": {"dependencies": ["zz"]}},
               "workspace": {"dependencies": ["npm:a@1"]})"),
       "resolve dependency \"zz\" of npm package \"a@1.0.0\": missing package \"zz\""},
      {lock(R"("specifiers": {"npm:a@1": "1.0.0"}, "npm": {"a@1.0.0": {"dependencies": ["x@npm:"]}},
               "workspace": {"dependencies": ["npm:a@1"]})"),
       "resolve dependency \"x@npm:\" of npm package \"a@1.0.0\": invalid npm alias \"x@npm:\""},
      {lock(R"("specifiers": {"npm:a@1": "_x"}, "npm": {"a@_x": {}}, "workspace": {"dependencies": ["npm:a@1"]})"),
       "npm package \"a@_x\" has an empty version"},
  };
  for (const auto& c : cases) {
    auto r = parseDenoPackages(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST(Deno, EmptyResults) {
  EXPECT_TRUE(listed(lock(R"("npm": {}, "jsr": {"@s/x@1.0.0": {}})")).empty());
  EXPECT_TRUE(listed(lock(R"("npm": {"a@1.0.0": {}})")).empty());  // nothing declared
  // a and b depend on each other and the root is written twice. The walk must still end and give
  // each package once.
  std::string cycle = lock(R"("specifiers": {"npm:a@1": "1.0.0"},
    "npm": {"a@1.0.0": {"dependencies": ["b@1.0.0"]}, "b@1.0.0": {"dependencies": ["a@1.0.0"]}},
    "workspace": {"dependencies": ["npm:a@1", "npm:a@1"]})");
  EXPECT_EQ(listed(cycle), (std::vector<std::string>{"a@1.0.0", "b@1.0.0"}));
}

// Deno records no specifier for a workspace member that another member
// imports (nor for an import it never resolved): that root is skipped and
// named, and the rest is read.
TEST(Deno, UnresolvedWorkspaceRootsAreSkippedAndNamed) {
  std::ifstream in(std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/lockfile/testdata/deno-workspace/deno.lock");
  std::string real((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> skipped;
  // The second argument collects the roots that were passed over, spelt as in the workspace. It is
  // optional: the call without it further down skips such a root just the same.
  auto r = parseDenoPackages(real, &skipped);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(skipped, (std::vector<std::string>{"jsr:@s/b@1"}));
  std::vector<std::string> got;
  for (const auto& p : *r) got.push_back(p.Name + "@" + p.Version);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"debug@2.6.9", "ms@2.0.0", "ms@2.1.3"}));

  EXPECT_EQ(listed(lock(R"("specifiers": {"npm:a@1": "1.0.0"}, "npm": {"a@1.0.0": {}},
      "workspace": {"dependencies": ["npm:a@1", "npm:never-resolved@^3"]})")),
            (std::vector<std::string>{"a@1.0.0"}));
  // A jsr package's own dependency that nothing resolves still refuses.
  auto dangling = parseDenoPackages(lock(R"("specifiers": {"jsr:@s/x@1": "1.0.0"}, "npm": {"a@1.0.0": {}},
      "jsr": {"@s/x@1.0.0": {"dependencies": ["npm:a@1"]}}, "workspace": {"dependencies": ["jsr:@s/x@1"]})"));
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().Message(),
            "resolve dependency \"npm:a@1\" of jsr package \"@s/x@1.0.0\": specifier has 0 matching resolutions");
}

}  // namespace
}  // namespace zolva::jslockfile
