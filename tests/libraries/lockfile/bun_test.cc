/*
 * Exercises reading and in-place rewriting of bun.lock, a JSON dialect with comments and trailing
 * commas. Parse turns the text into packages, the update calls change single tuple elements, and
 * Marshal writes the result with the remaining bytes as they were. Updates therefore need a
 * successful Parse first, and Marshal compares the source bytes with the parsed values before it
 * replaces them. The helpers at the end cover the pieces this rests on: masking comments, dropping
 * trailing commas, naming a dependency from its key and encoding strings.
 */
#include "libraries/lockfile/bun.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "libraries/lockfile/helpers.h"

namespace zolva::jslockfile {
namespace {

// One entry for each shape that matters: an empty, a full and a null tarball, a scoped name nested
// under a parent, and a key that differs from the package's real name. The github and workspace
// entries are not registry tuples and must not be reported. The URL contains "//" so that a
// careless comment stripper would cut it.
const char kBun[] = R"({
  // written by bun
  "lockfileVersion": 1,
  /* a block
     comment */
  "packages": {
    "a": ["a@1.0.0", "", {}, "sha512-a", ],
    "p": ["p@2.0.0", "https://r/p.tgz//x", { "dependencies": { "a": "1.0.0" } }, "sha512-p"],
    "p/@s/q": ["@s/q@3.0.0", null, {}, "sha512-q"],
    "alias": ["real@1.0.0", "", {}, "sha512-r"],
    "g": ["g@github:o/r#abc", {}, "abc"],
    "w": ["w@workspace:packages/w"],
  },
}
)";

// Changes the first match only, so the text searched for has to be unique or come first. It uses
// EXPECT because ASSERT can't be used in a function that returns a value; a miss is reported and
// the text comes back unchanged.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(Bun, ReadsRegistryTuplesThroughCommentsAndTrailingCommas) {
  BunHandler h;
  auto st = h.Parse(kBun);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  std::vector<std::string> got;
  // Two spaces after the equals sign mean that both RegistryName and Resolved are empty.
  // RegistryName is filled for the alias alone, where key and real name differ, and a null tarball
  // reads as empty.
  for (const auto& p : h.Packages())
    got.push_back(p.Name + "@" + p.Version + "=" + p.RegistryName + " " + p.Resolved + " " + p.Integrity);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"@s/q@3.0.0=  sha512-q", "a@1.0.0=  sha512-a",
                                           "alias@1.0.0=real  sha512-r", "p@2.0.0= https://r/p.tgz//x sha512-p"}));
}

TEST(Bun, RewritesOnlyTheChangedElements) {
  BunHandler h;
  ASSERT_TRUE(h.Parse(kBun).ok());
  h.Sources().AllowOrigin("https://r");  // the test's registry
  // The entry's key is "alias", yet it is found by the name in its tuple. The next call uses the
  // key and also returns true, although the value is already in place.
  EXPECT_TRUE(h.UpdateIntegrity("real", "1.0.0", "sha512-R"));  // by registry name
  EXPECT_TRUE(h.UpdateIntegrity("alias", "1.0.0", "sha512-R"));  // already holds it now
  EXPECT_TRUE(h.UpdateIntegrity("a", "1.0.0", "sha512-A"));
  EXPECT_TRUE(h.UpdateResolved("p", "2.0.0", "https://m/p.tgz?x&y"));
  EXPECT_TRUE(h.NeedsFallbackTarball("@s/q", "3.0.0"));
  EXPECT_TRUE(h.SetFallbackTarball("@s/q", "3.0.0", "https://f/q.tgz"));
  // A fallback is taken only where no tarball is recorded; p has a URL, so the call returns false
  // and changes nothing.
  EXPECT_FALSE(h.SetFallbackTarball("p", "2.0.0", "https://f/p.tgz"));  // points elsewhere
  auto out = h.Marshal();
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::string want = kBun;
  want = replaced(want, "\"sha512-r\"", "\"sha512-R\"");
  want = replaced(want, "\"sha512-a\"", "\"sha512-A\"");
  want = replaced(want, "\"https://r/p.tgz//x\"", "\"https://m/p.tgz?x\\u0026y\"");
  want = replaced(want, "null", "\"https://f/q.tgz\"");
  EXPECT_EQ(*out, want);
}

TEST(Bun, ParseRefusals) {
  auto doc = [](const std::string& version, const std::string& packages) {
    // Puts in the comma only when both parts are given, so a case that leaves one out is still
    // valid JSON and fails for the missing field, not for its syntax.
    return "{" + version + (version.empty() || packages.empty() ? "" : ",") + packages + "}";
  };
  struct Case {
    std::string doc, want;
  } cases[] = {
      {doc("\"lockfileVersion\": 3", "\"packages\": {}"),
       "unsupported bun.lock lockfileVersion 3: only versions 0, 1, and 2 are supported"},
      {doc("\"lockfileVersion\": -1", "\"packages\": {}"),
       "unsupported bun.lock lockfileVersion -1: only versions 0, 1, and 2 are supported"},
      {doc("", "\"packages\": {}"), "unsupported bun.lock lockfileVersion: field is required"},
      {doc("\"lockfileVersion\": null", "\"packages\": {}"), "unsupported bun.lock lockfileVersion: field is required"},
      {doc("\"lockfileVersion\": \"1\"", "\"packages\": {}"), "failed to parse bun.lock: "},
      {doc("\"lockfileVersion\": 1", ""), "bun.lock missing 'packages' field"},
      {"{\"lockfileVersion\": 1, /* open", "failed to parse bun.lock: unterminated block comment at byte 23"},
      {doc("\"lockfileVersion\": 1", "\"packages\": {\"a\": [\"a@1.0.0\", \"\", {}]}"),
       "failed to parse package tuple for a: registry tuple has 3 elements, expected at least 4"},
      {doc("\"lockfileVersion\": 1", "\"packages\": {\"a\": []}"), "failed to parse package tuple for a: tuple is empty"},
      {doc("\"lockfileVersion\": 1", "\"packages\": {\"a\": {}}"), "failed to parse package tuple for a: "},
      {doc("\"lockfileVersion\": 1", "\"packages\": {\"a\": [1]}"), "failed to parse resolved for a: "},
      {doc("\"lockfileVersion\": 1", "\"packages\": {\"a\": [\"a@1.0.0\", 5, {}, \"x\"]}"),
       "failed to parse tarball for a: "},
      {doc("\"lockfileVersion\": 1", "\"packages\": {\"a\": [\"a@1.0.0\", \"\", {}, null]}"),
       "failed to parse integrity for a: "},
      {doc("\"lockfileVersion\": 1", "\"packages\": {\"a\": [\"a@1.0.0\", \"\", {}, \"\"]}"),
       "failed to parse package tuple for a: registry tuple has no integrity"},
      {doc("\"lockfileVersion\": 1", "\"packages\": {\"a\": [\"a@1.0.0\", \"\", {}, \"x\"], \"a\": [\"a@1.0.0\"]}"),
       "failed to parse bun.lock: duplicate member name \"a\""},
  };
  for (const auto& c : cases) {
    BunHandler h;
    auto st = h.Parse(c.doc);
    ASSERT_FALSE(st.ok()) << c.doc;
    // Compares only the start of the message, so a case ending in a colon leaves the wording of
    // the underlying parser open. The offset in the block comment case counts from zero: byte 23
    // is the slash that opens the comment.
    EXPECT_EQ(st.error().Message().substr(0, c.want.size()), c.want) << st.error().Message();
  }
}

TEST(Bun, MarshalRefusesNeedlessEscapes) {
  // The raw literal keeps the backslash, so the file holds \/ where the parsed value has a plain
  // slash. Encoding that value again doesn't give the same bytes, and Marshal refuses to replace
  // what it can't match. The update itself still succeeds; the error comes only at Marshal.
  const char doc[] = R"({"lockfileVersion": 1, "packages": {"a": ["a@1.0.0", "", {}, "sha512-a\/b"]}})";
  BunHandler h;
  ASSERT_TRUE(h.Parse(doc).ok());
  ASSERT_TRUE(h.UpdateIntegrity("a", "1.0.0", "sha512-c"));
  auto out = h.Marshal();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "bun package \"a\" integrity bytes no longer match parsed value");
}

TEST(Bun, Helpers) {
  // The name is the last part of the key, together with its scope if it has one. The second
  // argument is used only when the key yields no name, as with "a b/".
  EXPECT_EQ(bunDependencyName("p/@s/q", "@s/q"), "@s/q");
  EXPECT_EQ(bunDependencyName("p/q", "q"), "q");
  EXPECT_EQ(bunDependencyName("@s/q", "x"), "@s/q");
  EXPECT_EQ(bunDependencyName("a b/", "real"), "real");
  auto masked = stripJSONComments("{\"u\": \"http://x\" // c\r\n/* a\nb */}");
  ASSERT_TRUE(masked.ok());
  // Comments become spaces of equal length and line breaks stay, so an offset in the masked text
  // is also valid in the source. The "//" inside the string is left alone.
  EXPECT_EQ(*masked, "{\"u\": \"http://x\"     \r\n    \n    }");
  // Only a comma followed by a closing bracket goes, with white space allowed between them; the
  // last one has no bracket after it and stays. The comma is removed, not blanked, so the text
  // gets shorter and later offsets shift.
  EXPECT_EQ(stripTrailingCommas("[1, ]  ,"), "[1 ]  ,");
  EXPECT_EQ(stripTrailingCommas("{\"a,}\": 1,\n}"), "{\"a,}\": 1\n}");
  EXPECT_EQ(encodeBunString("\b\f\n<"), "\"\\u0008\\u000c\\n\\u003c\"");
}

}  // namespace
}  // namespace zolva::jslockfile
