/*
 * Checks the helpers that take Yarn references apart: splitting ident from reference, finding an
 * alias target, spotting references that fetch through Git or exec, and listing the patch files a
 * manifest value names. It ends with the path join that must keep a relative path inside its base.
 * Most checks are tables of input and expected label or message.
 */
#include "libraries/lockfile/yarn_reference.h"

#include <gtest/gtest.h>

#include "base/path_join.h"

namespace zolva::jslockfile {
namespace {

// Escapes just % and :, in one pass over the input, so a % it adds is not escaped again until the
// next call: a:b becomes a%3Ab, then a%253Ab.
std::string encodeOnce(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += "%25";
    else if (c == ':') out += "%3A";
    else out += c;
  }
  return out;
}

TEST(YarnReference, IdentSplitsAndAliasTargets) {
  auto split = yarnBerryIdentReference("@scope/name@npm:1.0.0");
  EXPECT_TRUE(split.ok);
  EXPECT_EQ(split.ident, "@scope/name");
  EXPECT_EQ(split.reference, "npm:1.0.0");
  // An empty scope, name or reference is refused, and a leading @ belongs to the scope rather than
  // separating ident from reference.
  for (const char* bad : {"@/name@1", "@scope/@1", "@x", "name@", "@name"}) EXPECT_FALSE(yarnBerryIdentReference(bad).ok) << bad;
  EXPECT_EQ(aliasTargetName("lodash@^4.17.0"), "lodash");
  EXPECT_EQ(aliasTargetName("npm:lodash@npm:^4.17.0"), "lodash");
  EXPECT_EQ(aliasTargetName("^4.17.0"), "");
}

TEST(YarnReference, ExecutableFetchProtocol) {
  std::string nine = "git+https://x/y.git";
  std::string eight;
  for (int i = 0; i < 9; ++i) {
    nine = encodeOnce(nine);
    // i counts from 0, so after the step with i == 7 the text has been encoded eight times; the
    // loop then adds the ninth.
    if (i == 7) eight = nine;
  }
  // A reference whose decoded content is harmless but needed eight rounds.
  std::string harmless = "npm%3A1.0.0";
  // The text starts with one level of encoding, so seven more rounds make eight. That is still
  // decoded, while nine levels are reported as multiply encoded.
  for (int i = 0; i < 7; ++i) harmless = encodeOnce(harmless);
  struct Case {
    std::string ref;
    std::string want;
  };
  const Case cases[] = {
      {"exec:./build.js", "exec:"},
      {"owner/repo", "Git"},
      {"owner/repo#v1", "Git"},
      {"npm:foo@owner/repo", ""},
      {"patch:foo@git%2Bhttps%3A//example.com/x#./p.patch", "Git"},
      {"https://github.com/owner", ""},
      {"https://github.com/owner/repo", "Git"},
      {"https://example.com/x/y.git", "Git"},
      {"https://example.com/x/y.tgz", ""},
      {"npm:%zz", "invalid URL escape"},
      {nine, "multiply encoded"},
      {eight, "Git"},
      {harmless, ""},
  };
  for (const Case& c : cases) {
    FetchProtocol got = YarnExecutableFetchProtocol(c.ref);
    EXPECT_EQ(got.label, c.want) << c.ref;
    // A reference that cannot be decoded also counts as found, with the reason as its label, so
    // callers testing found stop on it too.
    EXPECT_EQ(got.found, !c.want.empty()) << c.ref;
  }
}

TEST(YarnReference, ManifestPatchFiles) {
  auto one = YarnManifestPatchFiles("patch:lodash@npm%3A4.17.21#~/.yarn/patches/lodash.patch::version=4.17.21&hash=abc");
  ASSERT_TRUE(one.ok()) << one.error().Message();
  // The flag is true for a ~/ path, relative to the project, and false for a ./ path, relative to
  // the workspace. What follows :: is not part of the path.
  EXPECT_EQ(*one, (std::vector<YarnManifestPatchFile>{{".yarn/patches/lodash.patch", true}}));
  auto ws = YarnManifestPatchFiles("lodash@patch:lodash@npm%3A4.17.21#./patches/a.patch&optional!builtin<compat/fsevents>");
  ASSERT_TRUE(ws.ok());
  EXPECT_EQ(*ws, (std::vector<YarnManifestPatchFile>{{"patches/a.patch", false}}));
  auto dup = YarnManifestPatchFiles("patch:x@1#~/a.patch&./a.patch&~/a.patch");
  ASSERT_TRUE(dup.ok());
  // The repeated ~/a.patch is listed once, but ./a.patch stays separate because its flag differs;
  // false sorts before true.
  EXPECT_EQ(*dup, (std::vector<YarnManifestPatchFile>{{"a.patch", false}, {"a.patch", true}}));
  auto none = YarnManifestPatchFiles("^1.2.3");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  struct Bad {
    std::string value;
    std::string want;
  };
  // Escapes are decoded before the path is judged, so %2Fetc%2Fpasswd is refused as absolute.
  // Drive letters and leading backslashes count as absolute on any platform.
  const Bad bads[] = {
      {"patch:lodash@npm%3A4.17.21", "patch reference has no selector"},
      {"patch:x@1#%2Fetc%2Fpasswd", "yarn patch path \"/etc/passwd\" is absolute"},
      {"patch:x@1#C:/x.patch", "yarn patch path \"C:/x.patch\" is absolute"},
      {"patch:x@1#\\\\srv\\x", "yarn patch path \"\\\\\\\\srv\\\\x\" is absolute"},
      {"patch:x@1#~/", "yarn project patch path is empty"},
      {"patch:x@1#./", "yarn workspace patch path is empty"},
      // Project-relative paths never leave the project.
      {"patch:x@1#~/../../etc/p.patch", "yarn project patch path \"~/../../etc/p.patch\" escapes the project"},
  };
  for (const Bad& b : bads) {
    auto got = YarnManifestPatchFiles(b.value);
    ASSERT_FALSE(got.ok()) << b.value;
    EXPECT_EQ(got.error().Message(), b.want);
  }
}

TEST(PathJoin, SecondPathNeverReplacesOrEscapesTheFirst) {
  EXPECT_EQ(*paths::JoinWithin("/proj", "a/./b/../c"), "/proj/a/c");
  EXPECT_EQ(*paths::JoinWithin("/proj/", "."), "/proj/");
  // a/../../x is refused because it climbs above the base midway, and ..\x because a backslash
  // counts as a separator. An empty path fails as well, unlike "." above.
  for (const char* bad : {"/etc/passwd", "~/x", "~", "..", "../x", "a/../../x", "..\\x", "C:\\x", "\\\\srv\\x", ""})
    EXPECT_FALSE(paths::JoinWithin("/proj", bad).ok()) << bad;
}

}  // namespace
}  // namespace zolva::jslockfile
