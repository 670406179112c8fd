/*
 * Checks the handlers that read and rewrite package-lock.json against small documents held in the
 * code. A test parses a document, makes edits addressed by package name and version, then compares
 * the text from Marshal with what it expects, often the input after the same edits made by string
 * replacement. NpmHandler gets lockfile versions 2 and 3, NpmV1Handler version 1. An update call
 * reports whether an entry matched, while a member that cannot be rewritten shows up as an error
 * from Marshal.
 */
#include "libraries/lockfile/npm.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace zolva::jslockfile {
namespace {

// Holds the root, a workspace folder with the link to it, x installed from registry package y, b
// at two paths of which the nested one lacks integrity, and nul with a JSON null. Output is
// compared byte for byte with this text, so its spacing and member order matter.
const char kV3[] = R"({
  "name": "demo",
  "lockfileVersion": 3,
  "packages": {
    "": {"name": "demo", "version": "1.0.0"},
    "packages/app": {"name": "app", "version": "0.1.0"},
    "node_modules/app": {"resolved": "packages/app", "link": true},
    "node_modules/x": {"name": "y", "version": "1.0.0", "resolved": "https://r/y/-/y-1.0.0.tgz", "integrity": "sha512-y"},
    "node_modules/b": {
      "version": "2.0.0",
      "resolved": "https://r/b/-/b-2.0.0.tgz",
      "integrity": "sha512-old"
    },
    "node_modules/a/node_modules/b": {
      "version": "2.0.0",
      "resolved": "https://r/b/-/b-2.0.0.tgz"
    },
    "node_modules/nul": {"version": "1.0.0", "resolved": "https://r/nul.tgz", "integrity": null}
  }
}
)";

std::vector<std::string> names(const std::vector<Package>& pkgs) {
  std::vector<std::string> out;
  for (const auto& p : pkgs) out.push_back(p.Name + "@" + p.Version + (p.RegistryName.empty() ? "" : "=" + p.RegistryName));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Npm, ListsInstalledPackagesOnly) {
  NpmHandler h;
  ASSERT_TRUE(h.Parse(kV3).ok());
  EXPECT_EQ(h.Format(), "npm");
  EXPECT_EQ(names(h.Packages()), (std::vector<std::string>{"b@2.0.0", "b@2.0.0", "nul@1.0.0", "x@1.0.0=y"}));
  EXPECT_FALSE(h.UpdateIntegrity("y", "1.0.0", "sha512-new"));  // an alias matches by install name
  EXPECT_TRUE(h.UpdateIntegrity("x", "1.0.0", "sha512-new"));
}

TEST(Npm, UpdatesEveryPathAndInsertsMissingIntegrity) {
  NpmHandler h;
  ASSERT_TRUE(h.Parse(kV3).ok());
  EXPECT_TRUE(h.UpdateIntegrity("b", "2.0.0", "sha512-new"));
  EXPECT_TRUE(h.UpdateResolved("b", "2.0.0", "https://m/b.tgz?a&b"));
  auto out = h.Marshal();
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::string want = kV3;
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = want.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    want.replace(at, from.size(), to);
  };
  replace("\"integrity\": \"sha512-old\"", "\"integrity\": \"sha512-new\"");
  // The trailing comma picks the outer b, whose resolved line is followed by integrity. The next
  // pattern ends in a newline instead and so picks the nested b, which gains an integrity line.
  replace(R"("resolved": "https://r/b/-/b-2.0.0.tgz",)", R"("resolved": "https://m/b.tgz?a\u0026b",)");
  replace("\"resolved\": \"https://r/b/-/b-2.0.0.tgz\"\n",
          "\"resolved\": \"https://m/b.tgz?a\\u0026b\",\n      \"integrity\": \"sha512-new\"\n");
  EXPECT_EQ(*out, want);
  EXPECT_EQ(*h.Marshal(), want);  // edits are kept, not consumed
}

TEST(Npm, NoChangeGivesIdenticalBytesAndNullIntegrityFails) {
  NpmHandler same;
  ASSERT_TRUE(same.Parse(kV3).ok());
  EXPECT_TRUE(same.UpdateIntegrity("x", "1.0.0", "sha512-y"));
  EXPECT_EQ(*same.Marshal(), kV3);
  // The 0.1.0 entry for app is the workspace folder, not an installed package, so nothing matches.
  EXPECT_FALSE(same.UpdateResolved("app", "0.1.0", "https://x"));

  // The entry matches, so the update succeeds, and the failure waits until Marshal finds null
  // where it needs a string to replace.
  EXPECT_TRUE(same.UpdateIntegrity("nul", "1.0.0", "sha512-z"));
  auto out = same.Marshal();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(),
            "rewrite npm package \"node_modules/nul\" integrity: member \"integrity\" is not a JSON string");
}

TEST(Npm, KeepsLegacyTreeInStep) {
  // Version 2 records packages twice, by path in packages and as a nested tree in dependencies.
  // Here a stands once in the first and twice in the second, which makes the 3 below.
  const char doc[] = R"({"lockfileVersion": 2,
 "packages": {"node_modules/a": {"version": "1.0.0", "resolved": "https://r/a.tgz", "integrity": "sha512-a"}},
 "dependencies": {"a": {"version": "1.0.0", "resolved": "https://r/a.tgz", "integrity": "sha512-a",
   "dependencies": {"a": {"version": "1.0.0", "integrity": "sha512-a"}}}}})";
  NpmHandler h;
  ASSERT_TRUE(h.Parse(doc).ok());
  EXPECT_EQ(h.Packages().size(), 1u);
  EXPECT_EQ(h.completePackages().size(), 3u);  // nothing de-duplicated
  EXPECT_TRUE(h.UpdateIntegrity("a", "1.0.0", "sha512-b"));
  auto out = h.Marshal();
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::string s = *out;
  EXPECT_EQ(s.find("sha512-a"), std::string::npos);
  // Three integrity values trade their a for a b, so the count of b grows by 3. The closing null
  // character within sizeof doc does not affect it.
  EXPECT_EQ(std::count(s.begin(), s.end(), 'b') - std::count(doc, doc + sizeof doc, 'b'), 3);
}

TEST(Npm, ParseRefusals) {
  // A missing lockfileVersion gets the same message as an unsupported one, while the string "3" is
  // a type error. Duplicate names are refused at depth too, as with the two node members inside
  // engines.
  struct Case {
    std::string doc, want;
  } cases[] = {
      {R"({"lockfileVersion": 1, "packages": {}})",
       "unsupported package-lock.json lockfileVersion: only versions 2 and 3 are supported"},
      {R"({"packages": {}})", "unsupported package-lock.json lockfileVersion: only versions 2 and 3 are supported"},
      {R"({"lockfileVersion": 4, "packages": {}})",
       "unsupported package-lock.json lockfileVersion: only versions 2 and 3 are supported"},
      {R"({"lockfileVersion": 3})",
       "package-lock.json missing 'packages' field; lockfileVersion 1 should be handled by NpmV1Handler"},
      {R"({"lockfileVersion": 3, "packages": {"node_modules/a": null}})",
       "package-lock.json package \"node_modules/a\" is null"},
      {R"({"lockfileVersion": 3, "packages": {"a": {}, "a": {}}})",
       "failed to parse package-lock.json: duplicate member name \"a\""},
      {R"({"lockfileVersion": "3", "packages": {}})",
       "failed to parse package-lock.json: member \"lockfileVersion\": cannot read string as integer"},
      {R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"version": 1}}})",
       "failed to parse package-lock.json: package \"node_modules/a\": member \"version\": cannot read number as string"},
      {"{\"lockfileVersion\": 3, \"packages\": {\"\xff\": {}}}", "failed to parse package-lock.json: "},
      {R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"engines": {"node": "1", "node": "2"}}}})",
       "failed to parse package-lock.json: duplicate member name \"node\""},
      {R"({"lockfileVersion": 3, "packages": {}, "dependencies": {"a": null}})",
       "failed to parse package-lock.json legacy dependencies: dependency \"a\" is null"},
  };
  for (const auto& c : cases) {
    NpmHandler h;
    auto st = h.Parse(c.doc);
    ASSERT_FALSE(st.ok()) << c.doc;
    // Compares as much of the message as want holds, so the case with byte 0xff, which cannot
    // occur in UTF-8, pins the prefix without the detail after it.
    EXPECT_EQ(st.error().Message().substr(0, c.want.size()), c.want) << st.error().Message();
  }
}

TEST(Npm, ChainedEditsApplyInTurn) {
  NpmHandler h;
  ASSERT_TRUE(h.Parse(kV3).ok());
  ASSERT_TRUE(h.UpdateIntegrity("b", "2.0.0", "sha512-new"));
  ASSERT_TRUE(h.UpdateIntegrity("b", "2.0.0", "sha512-newer"));  // chained edits apply in turn
  auto out = h.Marshal();
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_NE(out->find("sha512-newer"), std::string::npos);
  // The closing quote is part of the pattern, since sha512-new is also the start of sha512-newer.
  EXPECT_EQ(out->find("\"sha512-new\""), std::string::npos);
}

TEST(NpmV1, AliasesTreeAndTarballRules) {
  const char doc[] = R"({"lockfileVersion": 1, "dependencies": {
  "alias": {"version": "npm:@s/real@2.0.0", "resolved": "https://r/real.tgz", "integrity": "sha512-a"},
  "p": {"version": "1.0.0", "resolved": "https://r/p.tgz", "integrity": "sha512-p",
        "dependencies": {"q": {"version": "1.0.0", "resolved": "https://r/q.tgz", "integrity": "sha512-q"}}},
  "o": {"version": "1.0.0", "dependencies": {"q": {"version": "1.0.0", "resolved": "https://r/q.tgz", "integrity": "sha512-q"}}},
  "linked": {"version": "file:../lib"}
}})";
  NpmV1Handler h;
  ASSERT_TRUE(h.Parse(doc).ok());
  EXPECT_EQ(names(h.Packages()),
            (std::vector<std::string>{"alias@2.0.0=@s/real", "linked@file:../lib", "o@1.0.0", "p@1.0.0", "q@1.0.0",
                                      "q@1.0.0"}));
  // No tarball URL: the default registry's, given the URL as well.
  EXPECT_TRUE(h.UpdateIntegrity("o", "1.0.0", "sha512-x"));
  EXPECT_TRUE(h.UpdateResolved("o", "1.0.0", "https://r/o.tgz"));
  EXPECT_TRUE(h.UpdateIntegrity("alias", "2.0.0", "sha512-b"));
  EXPECT_TRUE(h.UpdateIntegrity("q", "1.0.0", "sha512-r"));
  EXPECT_TRUE(h.UpdateResolved("p", "1.0.0", "https://r/p.tgz"));  // true on a match, no edit
  auto out = h.Marshal();
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::string want = doc;
  // find takes the first match left, so the repeated sha512-q pair reaches the second q once the
  // first reads sha512-r. The last pair adds two members at the end of o, in the order of the
  // update calls. Its linked key keeps it from fitting p, which also closes with three braces.
  for (auto [from, to] : {std::pair{"sha512-a", "sha512-b"}, {"\"sha512-q\"", "\"sha512-r\""}, {"\"sha512-q\"", "\"sha512-r\""},
                          {"}}},\n  \"linked\"", "}},\"integrity\":\"sha512-x\",\"resolved\":\"https://r/o.tgz\"},\n  \"linked\""}})
    want.replace(want.find(from), std::string(from).size(), to);
  EXPECT_EQ(*out, want);
}

TEST(NpmV1, Refusals) {
  // One handler takes three documents in a row, so a refused Parse does not block a later one.
  NpmV1Handler h;
  EXPECT_EQ(h.Parse(R"({"lockfileVersion": 2})").error().Message(),
            "unsupported package-lock.json lockfileVersion: npm v1 handler requires version 1");
  EXPECT_EQ(h.Parse(R"({"lockfileVersion": 1, "dependencies": {"a": null}})").error().Message(),
            "failed to parse package-lock.json (v1): dependency \"a\" is null");
  ASSERT_TRUE(h.Parse(R"({"lockfileVersion": 1})").ok());
  EXPECT_TRUE(h.Packages().empty());
}

TEST(NpmIdentity, AliasSplit) {
  // The split falls at the last @, so the scope keeps its own. Without a version after the name,
  // as in npm:real@, the input pair comes back unchanged.
  EXPECT_EQ(npmV1PackageIdentity("x", "npm:@s/real@1.2.3"), (std::pair<std::string, std::string>{"@s/real", "1.2.3"}));
  EXPECT_EQ(npmV1PackageIdentity("x", "npm:real"), (std::pair<std::string, std::string>{"x", "npm:real"}));
  EXPECT_EQ(npmV1PackageIdentity("x", "npm:real@"), (std::pair<std::string, std::string>{"x", "npm:real@"}));
  EXPECT_EQ(npmV1PackageIdentity("x", "file:../lib"), (std::pair<std::string, std::string>{"x", "file:../lib"}));
  // The name is what follows the last node_modules/, scope included, and a path without that
  // folder gives an empty one.
  EXPECT_EQ(npmPathToName("node_modules/a/node_modules/@s/b"), "@s/b");
  EXPECT_EQ(npmPathToName("packages/app"), "");
}

}  // namespace
}  // namespace zolva::jslockfile
