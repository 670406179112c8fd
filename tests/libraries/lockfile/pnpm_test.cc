/*
 * Checks that the pnpm lockfile handler changes just the values it is asked to change and leaves
 * the rest of the text alone. Tests parse a fixture or a short YAML text, apply updates, call
 * Marshal and then compare lines or whole texts, often parsing the result again with a second
 * handler. Marshal has two ways to write: it splices values into the original text, or it encodes
 * the project document anew and says so in FallbackNote. That note is therefore read after
 * Marshal, and an empty one shows the splice was enough.
 */
#include "libraries/lockfile/pnpm.h"

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "libraries/lockfile/detect.h"
#include "fixture_files.h"

namespace zolva::jslockfile {
namespace {

using testing::ReadFixture;

// Has the length of a real sha512 value, since 88 base64 characters with two of padding stand for
// 64 bytes.
const std::string kNew = "sha512-" + std::string(86, 'Z') + "==";

// Written by pnpm 6, 7, 8 and 9 (lockfile versions 5.3, 5.4, 6.0, 9.0).
const char* kGeneratedFixtures[] = {"pnpm-v6/pnpm-lock.yaml", "pnpm-v7/pnpm-lock.yaml", "pnpm-v8/pnpm-lock.yaml",
                                    "pnpm-v9/pnpm-lock.yaml"};

// Runs one fixture through detection, an unedited round trip, two edits and a second parse. A
// failed ASSERT returns from this helper alone, so the calling loop goes on to the next fixture.
void checkGeneratedFixture(const std::string& data) {
  ASSERT_FALSE(data.empty());
  auto made = DetectFormat("pnpm-lock.yaml", data);
  ASSERT_TRUE(made.ok());
  // h refers to the object that made owns, so made has to stay alive as long as h is used.
  Handler& h = **made;
  ASSERT_TRUE(h.Parse(data).ok());
  EXPECT_EQ(*h.Marshal(), data);
  std::vector<Package> before = h.Packages();
  bool alias = false;
  for (const Package& p : before)
    if (p.Name == "ms-old") {
      alias = true;
      EXPECT_EQ(p.RegistryName, "ms");
      EXPECT_EQ(p.LockfileName(), "ms");
    }
  EXPECT_TRUE(alias);
  // pnpm entries match by the name in the lockfile, here ms, whereas the npm handler matches an
  // alias by its install name.
  EXPECT_FALSE(h.UpdateIntegrity("ms-old", "2.0.0", kNew));  // an alias name does not match
  EXPECT_TRUE(h.UpdateIntegrity("debug", "2.6.9", kNew));
  EXPECT_TRUE(h.UpdateResolved("ms", "2.0.0", "https://libraries.zolvane.dev/javascript/ms/-/ms-2.0.0.tgz"));
  std::string out = *h.Marshal();
  // The cast is to a reference, so a detected handler of another type would throw std::bad_cast
  // here.
  EXPECT_TRUE(dynamic_cast<PnpmHandler&>(h).FallbackNote().empty());
  auto in = gotext::Split(data, "\n"), got = gotext::Split(out, "\n");
  ASSERT_EQ(in.size(), got.size());
  int changed = 0;
  for (size_t i = 0; i < in.size(); ++i) changed += in[i] != got[i];
  // One line for debug's integrity and one for ms's tarball. The equal line counts asserted above
  // show that nothing was inserted as a line of its own, and keep the index within both lists.
  EXPECT_EQ(changed, 2);
  PnpmHandler again;
  ASSERT_TRUE(again.Parse(out).ok());
  for (const Package& p : again.Packages()) {
    if (p.LockfileName() == "debug" && p.Version == "2.6.9") {
      EXPECT_EQ(p.Integrity, kNew);
    }
    if (p.LockfileName() == "ms" && p.Version == "2.0.0") {
      EXPECT_EQ(p.Resolved, "https://libraries.zolvane.dev/javascript/ms/-/ms-2.0.0.tgz");
    }
  }
}

TEST(Pnpm, GeneratedFixturesRoundtripAndChangeOnlyEditedValues) {
  for (const char* rel : kGeneratedFixtures) {
    SCOPED_TRACE(rel);
    checkGeneratedFixture(ReadFixture(rel));
  }
}

TEST(Pnpm, EnvironmentDocumentsAndPreservedSections) {
  const std::string env = "---\nimporters:\n  .:\n    configDependencies:\n      x: 1.0.0\n---\n";
  const std::string projectDoc =
      "lockfileVersion: '9.0'\npackages:\n  a@1.0.0:\n    resolution: {integrity: sha512-OLD}\n";
  PnpmHandler h;
  // The first document has no lockfileVersion and describes the environment, so it adds no
  // packages. It is kept as text, with the separators on both sides.
  ASSERT_TRUE(h.Parse(env + projectDoc).ok());
  EXPECT_TRUE(h.HasConfigDependencies());
  EXPECT_EQ(h.PreservedSections(), env);
  ASSERT_EQ(h.Packages().size(), 1u);

  struct Case {
    std::string text, want;
  };
  // These messages are compared in full. Version 7.0 is refused by its major number, and a
  // supported version alone is not enough: a document with just settings beside it is refused as
  // well.
  const Case cases[] = {
      {projectDoc + "---\n" + projectDoc, "pnpm-lock.yaml contains 2 project documents, expected exactly 1"},
      {"---\n---\n", "pnpm-lock.yaml contains no project document: every YAML document is empty or describes only "
                     "the package-manager environment"},
      {"packages: {}\n", "pnpm-lock.yaml has no lockfileVersion key"},
      {"lockfileVersion: '7.0'\npackages: {}\n",
       "unsupported pnpm lockfileVersion \"7.0\" (supported major versions: 5, 6, 9)"},
      {"lockfileVersion: '9.0'\nsettings: {}\n",
       "pnpm-lock.yaml (lockfileVersion 9.0) has none of packages, importers, dependencies, specifiers"},
      {"lockfileVersion: '9.0'\npackages: [1]\n", "pnpm-lock.yaml packages must be a mapping"},
      {"lockfileVersion: '9.0'\npackages:\n  a@1.0.0: x\n", "pnpm-lock.yaml packages entry \"a@1.0.0\" must be a mapping"},
      {"lockfileVersion: '9.0'\npackages:\n  a@1.0.0:\n    resolution: x\n",
       "pnpm-lock.yaml packages entry \"a@1.0.0\" resolution must be a mapping"},
      {"lockfileVersion: '9.0'\npackages:\n  a: &x {}\n  b: *x\n",
       "failed to parse pnpm-lock.yaml: YAML aliases are not supported in lockfiles"},
  };
  for (const Case& c : cases) {
    PnpmHandler bad;
    Status st = bad.Parse(c.text);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.error().Message(), c.want);
  }
}

// pnpm 11 pins itself in a document before the project's (written by pnpm
// 11.0.1 for a project whose devEngines name it): its 14 entries are listed
// beside the project's one, each edited in its own document, and the file
// changes only on the edited lines. The project's own listing (what a
// remediation reads) stays the project document's.
TEST(Pnpm, EveryDocumentsEntriesAreListedAndEdited) {
  const std::string data = ReadFixture("pnpm-v11-env/pnpm-lock.yaml");
  PnpmHandler h;
  ASSERT_TRUE(h.Parse(data).ok());
  ASSERT_EQ(h.Packages().size(), 1u);
  EXPECT_EQ(h.Packages()[0].Name, "ms");
  // Entries come in file order, so the environment document's 14 stand first and the project's ms
  // is the last of the 15.
  const std::vector<Package> every = h.EveryEntry();
  ASSERT_EQ(every.size(), 15u);
  EXPECT_EQ(every.front().Name, "@pnpm/exe");
  EXPECT_EQ(every.back().Name, "ms");
  const std::string url = "https://libraries.zolvane.dev/javascript/pnpm/-/pnpm-11.0.1.tgz";
  int edited = 0;
  for (const Package& p : every) {
    if (p.Name != "pnpm" && p.Name != "ms") continue;
    // p is a snapshot from before the edits. It still finds its entry after the integrity has
    // changed, as the tarball update below shows. The result tells whether the text changed, so
    // repeating the same value gives false.
    EXPECT_TRUE(h.UpdateCopyIntegrity(p, kNew)) << p.Name;
    EXPECT_FALSE(h.UpdateCopyIntegrity(p, kNew)) << p.Name;  // nothing left to change
    if (p.Name == "pnpm") {
      EXPECT_TRUE(h.UpdateCopyResolved(p, url));
    }
    ++edited;
  }
  ASSERT_EQ(edited, 2);
  const std::string out = *h.Marshal();
  EXPECT_TRUE(h.FallbackNote().empty()) << h.FallbackNote();
  auto in = gotext::Split(data, "\n"), got = gotext::Split(out, "\n");
  ASSERT_EQ(in.size(), got.size());
  int changed = 0;
  for (size_t i = 0; i < in.size(); ++i) changed += in[i] != got[i];
  // Three edits land on two lines, because pnpm's integrity and tarball share one resolution line.
  EXPECT_EQ(changed, 2);
  EXPECT_NE(out.find("  pnpm@11.0.1:\n    resolution: {integrity: " + kNew + ", tarball: " + url + "}\n"), std::string::npos)
      << out;
  PnpmHandler back;
  ASSERT_TRUE(back.Parse(out).ok());
  EXPECT_EQ(back.Packages()[0].Integrity, kNew);
  // Every document but the project's, as read.
  EXPECT_EQ(h.PreservedSections(), data.substr(0, data.find("lockfileVersion: '9.0'\n\nsettings:")));
}

TEST(Pnpm, PackageKeysByVersion) {
  struct Case {
    std::string key;
    // Selects the older key form, in which a slash and not an @ stands between name and version.
    bool slash;
    std::string name, version;
  };
  // The peer suffix, _abc or the part in parentheses, is cut from the version, and the slash or @
  // of a scope is not taken for the separator. Keys that hold a URL, a link or no version give two
  // empty strings.
  const Case cases[] = {
      {"/@babel/core/7.12.0_abc", true, "@babel/core", "7.12.0"},
      {"/@babel/core@7.12.0(supports-color@8.0.0)", false, "@babel/core", "7.12.0"},
      {"ms@2.0.0", false, "ms", "2.0.0"},
      {"https://x/y.tgz", false, "", ""},
      {"a@link:../a", false, "", ""},
      {"a", false, "", ""},
  };
  for (const Case& c : cases) {
    pnpmKeyParts parts = parsePnpmPackageKey(c.key, c.slash);
    EXPECT_EQ(parts.name, c.name) << c.key;
    EXPECT_EQ(parts.version, c.version) << c.key;
  }
  PnpmHandler h;
  // The version is an unquoted 5.4 here, which YAML reads as a number, and it is accepted like the
  // quoted ones. b resolves to a directory, so it is neither listed nor open to an update.
  ASSERT_TRUE(h.Parse("lockfileVersion: 5.4\npackages:\n  /a/1.0.0:\n    resolution: {integrity: sha512-A}\n"
                      "  /b/1.0.0:\n    resolution: {directory: ../b, type: directory}\n")
                  .ok());
  ASSERT_EQ(h.Packages().size(), 1u);
  EXPECT_EQ(h.Packages()[0].Name, "a");
  EXPECT_FALSE(h.UpdateIntegrity("b", "1.0.0", "sha512-B"));
}

TEST(Pnpm, InsertsAndQuotedValuesSpliceInPlace) {
  const std::string text =
      "lockfileVersion: '9.0'\n\npackages:\n\n  a@1.0.0:\n    resolution: {tarball: \"https://r/a.tgz\"}\n\n"
      "  'b@1.0.0':\n    resolution: {integrity: sha512-B}\n";
  PnpmHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  h.Sources().AllowOrigin("https://r");  // the test's registry
  // The new integrity goes in front of the existing tarball, and the double quotes round the old
  // URL go because the new one can stand plain.
  EXPECT_TRUE(h.UpdateIntegrity("a", "1.0.0", "sha512-NEW"));
  EXPECT_TRUE(h.UpdateResolved("a", "1.0.0", "https://r/a2.tgz"));
  EXPECT_TRUE(h.UpdateResolved("b", "1.0.0", "https://r/b.tgz"));
  // b has a tarball by now from the update above, and the expected text shows that it stays.
  EXPECT_FALSE(h.SetFallbackTarball("b", "1.0.0", "https://other/b.tgz"));
  EXPECT_EQ(*h.Marshal(),
            "lockfileVersion: '9.0'\n\npackages:\n\n  a@1.0.0:\n    resolution: {integrity: sha512-NEW, tarball: "
            "https://r/a2.tgz}\n\n  'b@1.0.0':\n    resolution: {integrity: sha512-B, tarball: https://r/b.tgz}\n");
  EXPECT_TRUE(h.FallbackNote().empty());
}

// A tarball URL that needs quoting goes in single quotes, a quote within
// doubled, and one stored so is found again: the edit is made in place, the
// document keeps its layout and the URL reads back.
TEST(Pnpm, SingleQuotedTarballsWithAQuoteAreEditedInPlace) {
  const std::string head = "lockfileVersion: '9.0'\n\n# kept\npackages:\n\n  a@1.0.0:\n    resolution: {tarball: ";
  // The comma is what calls for quotes, since it would end a plain value inside braces. In the
  // first case it's becomes it''s within them, and in the second the new URL needs none, so the
  // stored quotes go as well.
  struct Case {
    const char* what;
    std::string stored;  // the tarball as written in the file
    std::string url;     // the URL it is set to
    std::string written;
  } cases[] = {
      {"a new URL with a quote", "'https://r/a,1.tgz'", "https://r/it's,1.tgz", "'https://r/it''s,1.tgz'"},
      {"a stored URL with a quote", "'https://r/it''s,1.tgz'", "https://r/b.tgz", "https://r/b.tgz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PnpmHandler h;
    ASSERT_TRUE(h.Parse(head + c.stored + "}\n").ok());
    h.Sources().AllowOrigin("https://r");  // the test's registry
    EXPECT_TRUE(h.UpdateResolved("a", "1.0.0", c.url));
    const std::string out = *h.Marshal();
    EXPECT_EQ(out, head + c.written + "}\n");
    EXPECT_TRUE(h.FallbackNote().empty()) << h.FallbackNote();
    PnpmHandler back;
    ASSERT_TRUE(back.Parse(out).ok()) << out;
    back.Sources().AllowOrigin("https://r");
    ASSERT_EQ(back.Packages().size(), 1u);
    EXPECT_EQ(back.Packages()[0].Resolved, c.url);
  }
}

// pnpm writes a resolution's integrity before its tarball, and a URL plain,
// so an inserted tarball follows the integrity, in place and when the
// document is re-encoded, and pnpm's next install leaves the entry as it is.
TEST(Pnpm, AnInsertedTarballFollowsTheIntegrity) {
  // The same entry in both layouts, in braces on one line and as an indented block. The first
  // character tells them apart below, where the exact line is checked for the braces alone.
  for (const std::string& resolution : {std::string("{integrity: 'sha512-C'}"), std::string("\n      integrity: sha512-C")}) {
    SCOPED_TRACE(resolution);
    PnpmHandler h;
    ASSERT_TRUE(h.Parse("lockfileVersion: '9.0'\n\npackages:\n\n  c@1.0.0:\n    resolution: " + resolution + "\n").ok());
    EXPECT_TRUE(h.UpdateIntegrity("c", "1.0.0", "sha512-D"));
    EXPECT_TRUE(h.UpdateResolved("c", "1.0.0", "https://libraries.zolvane.dev/javascript/c/-/c-1.0.0.tgz"));
    const std::string out = *h.Marshal();
    ASSERT_NE(out.find("integrity: "), std::string::npos) << out;
    EXPECT_LT(out.find("integrity: "), out.find("tarball: ")) << out;
    if (resolution[0] == '{') {
      EXPECT_NE(out.find("resolution: {integrity: 'sha512-D', tarball: "
                         "https://libraries.zolvane.dev/javascript/c/-/c-1.0.0.tgz}\n"),
                std::string::npos)
          << out;
    }
    PnpmHandler back;
    ASSERT_TRUE(back.Parse(out).ok()) << out;
    EXPECT_EQ(back.Packages().at(0).Integrity, "sha512-D");
  }
}

TEST(Pnpm, FallbackReencodesOnlyTheProjectDocument) {
  // The comment in this environment document is there to show that its bytes survive while the
  // project document after it is encoded anew.
  const std::string env = "importers:\n  .:\n    packageManagerDependencies:\n      pnpm: 10.0.0  # kept\n---\n";
  const std::string text = env +
                           "lockfileVersion: '9.0'\n# a comment\npackages:\n  a@1.0.0:\n    resolution:\n"
                           "      tarball: https://r/a.tgz\n";
  PnpmHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  EXPECT_TRUE(h.UpdateIntegrity("a", "1.0.0", "sha512-NEW"));
  auto out = h.Marshal();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->substr(0, env.size()), env);
  EXPECT_FALSE(h.FallbackNote().empty());
  // The key has at least eight spaces before it, where the input had six before tarball, so this
  // is the new layout and not a splice.
  EXPECT_NE(out->find("        integrity: sha512-NEW"), std::string::npos) << *out;
  PnpmHandler back;
  ASSERT_TRUE(back.Parse(*out).ok()) << *out;
  EXPECT_EQ(back.Packages().at(0).Integrity, "sha512-NEW");
  EXPECT_EQ(*h.Marshal(), *out);

  // A CRLF file keeps CRLF on the re-encoded document too.
  std::string crlf;
  // Turns each line feed into a CRLF pair. The expected output is made the same way from the LF
  // result, so both runs must differ in line endings alone.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  PnpmHandler windows;
  ASSERT_TRUE(windows.Parse(crlf).ok());
  EXPECT_TRUE(windows.UpdateIntegrity("a", "1.0.0", "sha512-NEW"));
  auto crlfOut = windows.Marshal();
  ASSERT_TRUE(crlfOut.ok());
  EXPECT_FALSE(windows.FallbackNote().empty());
  std::string expected;
  for (char c : *out) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(*crlfOut, expected);
}

}  // namespace
}  // namespace zolva::jslockfile
