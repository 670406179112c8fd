/*
 * Runs Yarn Berry lockfile text through the handler and compares the result byte for byte, or a
 * refusal message for message. A test parses a fixture or a small document built by berryLock,
 * edits packages by name and version, then checks what Marshal returns. Updates are made on the
 * handler and reach the text through Marshal, so the written form is checked on that output or by
 * parsing it with a second handler. Refusals are compared as whole messages, so rewording a parse
 * error means changing the strings here too.
 */
#include "libraries/lockfile/yarn_berry.h"

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "libraries/lockfile/detect.h"
#include "fixture_files.h"

namespace zolva::jslockfile {
namespace {

using testing::ReadFixture;

// The trailing blank line lets a body passed to berryLock start straight at its first entry. The
// version has to stay one of the supported ones listed in ParseRefusals, or the documents meant to
// parse would be refused.
constexpr std::string_view kMeta = "__metadata:\n  version: 8\n  cacheKey: 10c0\n\n";

std::string berryLock(std::string_view body) { return std::string(kMeta) + std::string(body); }

TEST(YarnBerry, GeneratedFixtureRoundtripsAndEditsOnlyItsLines) {
  const std::string data = ReadFixture("yarn-berry/yarn.lock");
  auto made = DetectFormat("yarn.lock", data);
  ASSERT_TRUE(made.ok());
  auto& h = dynamic_cast<YarnBerryHandler&>(**made);
  ASSERT_TRUE(h.Parse(data).ok());
  EXPECT_EQ(*h.Marshal(), data);
  bool sawAlias = false;
  // `&&` binds tighter than `|=`, so a single package has to match on both names. An alias keeps
  // its local name in Name and the package it stands for in RegistryName.
  for (const Package& p : h.completePackages()) sawAlias |= p.Name == "ms-old" && p.RegistryName == "ms";
  EXPECT_TRUE(sawAlias);
  EXPECT_FALSE(h.ExecutableFetchProtocol().found);

  // This edit finds its entry by the key form debug@npm:2.6.9, the next one by the bare name
  // left-pad; the handler takes both. The sha512 value is not written out as a checksum: the stale
  // line is dropped instead, which is why the package reads back with an empty Integrity below.
  EXPECT_TRUE(h.UpdateIntegrity("debug@npm:2.6.9", "2.6.9", "sha512-x"));
  const std::string url = "https://libraries.zolvane.dev/javascript/left-pad/-/left-pad-1.3.0.tgz";
  EXPECT_TRUE(h.UpdateResolved("left-pad", "1.3.0", url));
  std::string out = *h.Marshal();
  // debug's checksum line and the patch entry's checksum line are gone; two
  // resolution lines changed.
  auto in = gotext::Split(data, "\n"), got = gotext::Split(out, "\n");
  EXPECT_EQ(in.size(), got.size() + 2);
  EXPECT_NE(out.find("  resolution: \"left-pad@npm:1.3.0::__archiveUrl=" + encodeURIComponent(url) + "\""),
            std::string::npos);
  // The patch entry embeds left-pad's locator percent-encoded, so the URL inside it is encoded a
  // second time: the colon of https: is %3A in left-pad's own resolution but %253A here, and the
  // :: before __archiveUrl turns into %3A%3A. An edit to a package must therefore also reach the
  // patch entries that wrap it.
  EXPECT_NE(out.find("patch:left-pad@npm%3A1.3.0%3A%3A__archiveUrl=https%253A"), std::string::npos) << out;
  YarnBerryHandler back;
  ASSERT_TRUE(back.Parse(out).ok()) << back.Parse(out).error().Message();
  for (const Package& p : back.Packages()) {
    if (p.Name == "debug" && p.Version == "2.6.9") {
      EXPECT_EQ(p.Integrity, "");
    }
    if (p.Name == "left-pad") {
      EXPECT_EQ(p.Resolved, url);
    }
  }
}

TEST(YarnBerry, ParseRefusals) {
  struct Case {
    std::string text, want;
  };
  const std::string prefix = "failed to parse yarn.lock (berry): ";
  // The cases run from faults of the whole document to faults of one entry. In the inconsistent
  // ones the key, version and resolution disagree: version 1.0.1 against a resolution of
  // a@npm:1.0.0, for example, or an archive URL of %zz, which is not a valid percent escape.
  const Case cases[] = {
      {"", "root must be a mapping"},
      {"\"a@npm:1.0.0\":\n  version: 1.0.0\n", "__metadata must be a mapping"},
      {"__metadata:\n  version: 7\n", "unsupported Yarn Berry lockfile version \"7\" (supported versions: 2, 4, 5, 6, 8, 9, 10)"},
      {berryLock("a@npm:1.0.0:\n  version: 1.0.0\n  resolution: \"a@npm:1.0.0\"\n"),
       "npm entry \"a@npm:1.0.0\" must use Yarn's double-quoted key format"},
      {berryLock("\"a@npm:1.0.0\":\n  version: 1.0.0\n  resolution: a@npm:1.0.0\n"),
       "npm entry \"a@npm:1.0.0\" must use Yarn's double-quoted resolution format"},
      {berryLock("\"a@npm:^1.0.0\":\n  version: 1.0.1\n  resolution: \"a@npm:1.0.0\"\n"),
       "npm entry \"a@npm:^1.0.0\" has resolution \"a@npm:1.0.0\" inconsistent with a@1.0.1"},
      {berryLock("\"a@npm:^1.0.0, b@npm:^1.0.0\":\n  version: 1.0.0\n  resolution: \"a@npm:1.0.0\"\n"),
       "entry \"a@npm:^1.0.0, b@npm:^1.0.0\" combines descriptors for different npm registry packages"},
      {berryLock("\"my-app@workspace:packages/a\":\n  version: 0.0.0\n  resolution: \"my-app@workspace:.\"\n"),
       "workspace entry \"my-app@workspace:packages/a\" combines inconsistent dependency identities"},
      {berryLock("\"a@npm:1.0.0\":\n  version: 1.0.0\n  resolution: \"a@npm:1.0.0::__archiveUrl=%zz\"\n"),
       "npm entry \"a@npm:1.0.0\" has resolution \"a@npm:1.0.0::__archiveUrl=%zz\" inconsistent with a@1.0.0"},
      // "::" right after the protocol (found by fuzzing: it once read past
      // the end of the reference).
      {berryLock("\"a@npm:^1.0.0\":\n  version: 1.0.0\n  resolution: \"a@npm::1.0.0\"\n"),
       "npm entry \"a@npm:^1.0.0\" has resolution \"a@npm::1.0.0\" inconsistent with a@1.0.0"},
  };
  for (const Case& c : cases) {
    YarnBerryHandler h;
    Status st = h.Parse(c.text);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.error().Message(), prefix + c.want);
  }
}

TEST(YarnBerry, AliasesWorkspacesPatchesAndDescriptors) {
  // The first key joins a plain descriptor and an alias of the same package, and the second entry
  // resolves to the same version without a URL. The patch key hides its exec: source behind %3A,
  // so finding it takes decoding.
  const std::string text = berryLock(
      "\"lodash@npm:^4.17.0, my-lodash@npm:lodash@^4.17.0\":\n  version: 4.17.21\n"
      "  resolution: \"lodash@npm:4.17.21::__archiveUrl=https%3A%2F%2Fr%2Fl.tgz\"\n  checksum: 10c0/abc\n\n"
      "\"lodash@npm:4.17.21\":\n  version: 4.17.21\n  resolution: \"lodash@npm:4.17.21\"\n\n"
      "\"my-app@workspace:.\":\n  version: 0.0.0-use.local\n  resolution: \"my-app@workspace:.\"\n\n"
      "\"my-app@workspace:^1.0.0\":\n  version: 0.0.0-use.local\n  resolution: \"my-app@workspace:packages/x\"\n\n"
      "x@patch:x@exec%3A./build.js#./p.patch:\n  version: 1.0.0\n  resolution: \"x@patch:x@exec%3A./build.js#./p.patch\"\n");
  YarnBerryHandler h;
  Status st = h.Parse(text);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  auto pkgs = h.Packages();
  ASSERT_EQ(pkgs.size(), 2u);
  EXPECT_EQ(pkgs[0].Name, "lodash");
  EXPECT_EQ(pkgs[0].Resolved, "https://r/l.tgz");
  EXPECT_EQ(pkgs[0].Integrity, "10c0/abc");
  // The two npm entries carry three descriptors between them. completePackages reports three
  // packages where Packages reports two; the workspace and patch entries add to neither count.
  EXPECT_EQ(h.completePackages().size(), 3u);
  // Descriptors come from both lodash entries, with the exact version ahead of the range although
  // the text has them the other way round. The my-lodash alias is not among them.
  EXPECT_EQ(h.ResolutionDescriptors("lodash", "4.17.21"),
            (std::vector<std::string>{"lodash@npm:4.17.21", "lodash@npm:^4.17.0"}));
  EXPECT_TRUE(h.ResolutionDescriptors("lodash", "4.17.20").empty());
  EXPECT_EQ(h.ExecutableFetchProtocol().label, "exec:");
  // Holds if the call returns false or if the first package still has its own URL afterwards. `&&`
  // evaluates left to right, so Packages is read after the call.
  EXPECT_FALSE(h.SetFallbackTarball("lodash", "4.17.21", "https://other/l.tgz") &&
               h.Packages()[0].Resolved != "https://r/l.tgz");
}

TEST(YarnBerry, MarshalRefusesBytesThatNoLongerMatch) {
  YarnBerryHandler h;
  ASSERT_TRUE(h.Parse(berryLock("\"a@npm:1.0.0\":\n  version: 1.0.0\n  resolution: \"a@npm:1.0.0\"\n  checksum: 10c0/x\n"
                           "  checksum: 10c0/x\n"))
                  .ok() == false);  // duplicate key refused by the reader already
  YarnBerryHandler twice;
  // The checksum is the last line and has no newline after it, so removing it must leave the text
  // ending in the newline of the resolution line.
  ASSERT_TRUE(twice.Parse(berryLock("\"a@npm:1.0.0\":\n  version: 1.0.0\n  resolution: \"a@npm:1.0.0\"\n  checksum: 10c0/x")).ok());
  twice.Sources().AllowOrigin("https://r");  // the test's registry
  EXPECT_TRUE(twice.UpdateResolved("a", "1.0.0", "https://r/1.tgz"));
  EXPECT_TRUE(twice.UpdateResolved("a", "1.0.0", "https://r/2.tgz"));
  EXPECT_TRUE(twice.UpdateIntegrity("a", "1.0.0", ""));
  // The checksum is already cleared, so there is nothing left to change and the call reports
  // false.
  EXPECT_FALSE(twice.UpdateIntegrity("a", "1.0.0", ""));
  // Two URL edits on one entry leave a single __archiveUrl holding the later value, 2.tgz, not one
  // suffix after another.
  EXPECT_EQ(*twice.Marshal(), berryLock("\"a@npm:1.0.0\":\n  version: 1.0.0\n  resolution: \"a@npm:1.0.0::__archiveUrl="
                                   "https%3A%2F%2Fr%2F2.tgz\"\n"));
}

// Yarn 3 keys a workspace with the bare ranges other workspaces reach it by.
TEST(YarnBerry, Yarn3WorkspaceKeysWithBareRanges) {
  const std::string data = ReadFixture("yarn-berry-v6-workspaces/yarn.lock");
  auto made = DetectFormat("yarn.lock", data);
  ASSERT_TRUE(made.ok());
  Handler& h = **made;
  Status st = h.Parse(data);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(*h.Marshal(), data);
  std::vector<std::string> listed;
  for (const Package& p : h.Packages()) listed.push_back(p.LockfileName() + " " + p.Version);
  // The workspace entries are parsed but not listed; what remains is the npm packages, in key
  // form.
  EXPECT_EQ(listed, (std::vector<std::string>{"debug@npm:2.6.9 2.6.9", "ms@npm:2.0.0 2.0.0", "ms@npm:2.1.3 2.1.3"}));
  EXPECT_FALSE(dynamic_cast<YarnBerryHandler&>(h).ExecutableFetchProtocol().found);

  // Clearing one checksum removes exactly its line; the keys stay as written.
  const std::string line = "  checksum: aa92de608021b242401676e35cfa5aa42dd70cbdc082b916da7fb925c542173e36bce97ea3e804923fe92c0"
                           "ad991434e4a38327e15a1b5b5f945d66df615ae6d\n";
  // Guards the erase below: if the line were not found, erase would get npos as its position and
  // throw.
  ASSERT_NE(data.find(line), std::string::npos);
  EXPECT_TRUE(h.UpdateIntegrity("ms@npm:2.1.3", "2.1.3", "sha512-x"));
  std::string want = data;
  want.erase(want.find(line), line.size());
  EXPECT_EQ(*h.Marshal(), want);

  // The same file with an npm entry resolved to another version is refused.
  std::string bad = data;
  // 29 is the length of `resolution: "debug@npm:2.6.9"` with both quotes: 12 up to the space, 15
  // for the locator and 2 quotes. The replacement is equally long, so just the version digit
  // changes.
  bad.replace(bad.find("resolution: \"debug@npm:2.6.9\""), 29, "resolution: \"debug@npm:2.6.8\"");
  YarnBerryHandler refused;
  st = refused.Parse(bad);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "failed to parse yarn.lock (berry): npm entry \"debug@npm:2.6.9\" has resolution "
                                  "\"debug@npm:2.6.8\" inconsistent with debug@2.6.9");
}

TEST(YarnBerry, WorkspaceKeysMixingIdentsOrProtocolsAreRefused) {
  // A bare semver range may share a key with a workspace descriptor if the ident is the same and
  // the workspace path equals the resolution's. A tag such as latest is refused, and its place
  // decides the message: ahead of the workspace descriptor it gives inconsistent identities, after
  // it an invalid descriptor.
  struct Case {
    std::string key, resolution, want;  // want empty: accepted
  } cases[] = {
      {"a@^1.0.0, a@workspace:packages/a", "a@workspace:packages/a", ""},
      {"a@workspace:packages/a, a@~1.0", "a@workspace:packages/a", ""},
      {"a@1.0.0, a@>=1.0.0 <2.0.0, a@workspace:packages/a", "a@workspace:packages/a", ""},
      {"@s/d@^2.0.0, @s/d@workspace:packages/d", "@s/d@workspace:packages/d", ""},
      {"a@workspace:packages/a, b@^1.0", "a@workspace:packages/a", "combines inconsistent dependency identities"},
      {"b@^1.0.0, a@workspace:packages/a", "a@workspace:packages/a", "combines inconsistent dependency identities"},
      {"a@latest, a@workspace:packages/a", "a@workspace:packages/a", "combines inconsistent dependency identities"},
      {"a@workspace:packages/a, a@latest", "a@workspace:packages/a", "has an invalid descriptor"},
      {"a@^1.0.0, a@workspace:packages/b", "a@workspace:packages/a", "combines inconsistent dependency identities"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    YarnBerryHandler h;
    Status st = h.Parse(berryLock("\"" + c.key + "\":\n  version: 0.0.0-use.local\n  resolution: \"" + c.resolution +
                             "\"\n  languageName: unknown\n  linkType: soft\n"));
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().Message();
      // An accepted workspace entry is local code, so it yields no package to edit.
      EXPECT_TRUE(h.Packages().empty());
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(),
              "failed to parse yarn.lock (berry): workspace entry " + gotext::Quote(c.key) + " " + c.want);
  }
}

}  // namespace
}  // namespace zolva::jslockfile
