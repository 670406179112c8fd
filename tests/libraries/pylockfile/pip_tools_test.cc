#include "libraries/pylockfile/pip_tools.h"

#include "testing.h"

namespace zolva::pylockfile {
namespace {

using testing::Hashes;
using testing::Marshalled;
using testing::Sha;

std::string block(std::initializer_list<char> digits, const std::string& lineEnd = "\n") {
  std::string b;
  for (char d : digits) b += " \\" + lineEnd + "    --hash=" + Sha(d);
  return b;
}

TEST(PipTools, ReplaceRewritesOnlyTheHashLines) {
  std::string text = testing::Testdata("requirements-uv-export.txt");
  PipToolsHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("Astroid", "3.3.11", Hashes({'a', 'b'}), true));
  std::string want = testing::Replaced(text,
                                       " \\\n    --hash=sha256:1e5a5011af2920c7c67a53f65d536d65bfa7116feeaf2354d8b94f29573bb0ce"
                                       " \\\n    --hash=sha256:54c760ae8322ece1abd213057c4b5bba7c49818853fc901ef09719a60dbf9dec",
                                       block({'a', 'b'}));
  EXPECT_EQ(Marshalled(h), want);
  EXPECT_EQ(h.Report().Recorded, 1u);
  EXPECT_EQ(h.Report().Applied, 1u);
}

TEST(PipTools, ReadsExtrasMarkersAndOtherSpellings) {
  std::string text =
      "# comment\n--index-url https://x\n-e .\nDjango[argon2]==4.2 ; python_version >= '3.8'" + block({'1'}) +
      "\n    # via app\nzope_interface == 6.0" + block({'2', '3'}) + "\nother>=1\n";
  PipToolsHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  auto packages = h.Packages();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].Name, "Django");
  EXPECT_EQ(packages[0].Version, "4.2");
  EXPECT_EQ(packages[1].Name, "zope_interface");
  ASSERT_EQ(packages[1].Files.size(), 2u);
  EXPECT_EQ(packages[1].Files[1].Hash, Sha('3'));

  EXPECT_TRUE(h.UpdateHashes("django", "4.2", Hashes({'9'}), true));
  EXPECT_TRUE(h.UpdateHashes("zope-interface", "6.0", Hashes({'3', '2'}), true));  // order differs
  EXPECT_FALSE(h.UpdateHashes("zope-interface", "6.0", Hashes({'3', '2'}), true));
  std::string want = testing::Replaced(testing::Replaced(text, block({'1'}), block({'9'})), block({'2', '3'}),
                                       block({'3', '2'}));
  EXPECT_EQ(Marshalled(h), want);
}

TEST(PipTools, AppendAddsOnlyMissingHashes) {
  std::string text = "a==1.0" + block({'1'}) + "\n";
  PipToolsHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  EXPECT_FALSE(h.UpdateHashes("a", "1.0", Hashes({'1'}), false));
  EXPECT_FALSE(h.UpdateHashes("a", "1.00", Hashes({'2'}), false));
  EXPECT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'1', '2'}), false));
  EXPECT_EQ(Marshalled(h), "a==1.0" + block({'1', '2'}) + "\n");
}

// A registry file without a digest (an index link ending in "#sha256=")
// gives no "--hash=sha256:" line: a replace writes the other files' hashes,
// and one by such files alone leaves the requirement as it is.
TEST(PipTools, RegistryFileWithoutADigestWritesNoEmptyHash) {
  const std::vector<PyFile> bare = {PyFile{"a-1.0.tar.gz", "sha256:", "", 0, ""}};
  std::vector<PyFile> mixed = bare;
  mixed.push_back(Hashes({'2'})[0]);
  const std::string text = "a==1.0" + block({'1'}) + "\n";
  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace);
    PipToolsHandler h;
    ASSERT_TRUE(h.Parse(text).ok());
    EXPECT_FALSE(h.UpdateHashes("a", "1.0", bare, replace));
    EXPECT_EQ(Marshalled(h), text);
    ASSERT_TRUE(h.UpdateHashes("a", "1.0", mixed, replace));
    EXPECT_EQ(Marshalled(h), "a==1.0" + (replace ? block({'2'}) : block({'1', '2'})) + "\n");
  }
}

TEST(PipTools, SameRequirementTwiceIsUpdatedTwice) {
  std::string text = "a==1.0 ; sys_platform == 'linux'" + block({'1'}) + "\na==1.0 ; sys_platform == 'win32'" +
                     block({'1'}) + "\n";
  PipToolsHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  EXPECT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2'}), true));
  std::string out = Marshalled(h);
  EXPECT_EQ(out, "a==1.0 ; sys_platform == 'linux'" + block({'2'}) + "\na==1.0 ; sys_platform == 'win32'" +
                     block({'2'}) + "\n");
  EXPECT_EQ(h.Report().Applied, 2u);
}

// Each requirement's block is found where the parse read it, not by a
// search of the text for its name: "data==1.0" holds "a==1.0". One updated
// twice takes the hashes last asked for.
TEST(PipTools, EachRequirementTakesItsOwnBlockOnce) {
  PipToolsHandler h;
  ASSERT_TRUE(h.Parse("data==1.0\na==1.0\n").ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2'}), true));
  EXPECT_EQ(Marshalled(h), "data==1.0\na==1.0" + block({'2'}) + "\n");

  PipToolsHandler twice;
  ASSERT_TRUE(twice.Parse("data==1.0" + block({'1'}) + "\na==1.0" + block({'1'}) + "\n").ok());
  ASSERT_TRUE(twice.UpdateHashes("a", "1.0", Hashes({'2'}), false));
  ASSERT_TRUE(twice.UpdateHashes("a", "1.0", Hashes({'3'}), false));
  EXPECT_EQ(Marshalled(twice), "data==1.0" + block({'1'}) + "\na==1.0" + block({'1', '2', '3'}) + "\n");
  EXPECT_EQ(twice.Report().Applied, 2u);
}

// Layouts the rewrite does not keep are left as they are, and the report
// says the package was not updated.
TEST(PipTools, ReportsEditsItCouldNotPlace) {
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"hashes on the requirement line", "a==1.0 --hash=" + Sha('1') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipToolsHandler h;
    ASSERT_TRUE(h.Parse(c.text).ok());
    ASSERT_EQ(h.Packages().at(0).Files.size(), 1u);
    ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2'}), true));
    EXPECT_EQ(Marshalled(h), c.text);
    EXPECT_EQ(h.Report().Recorded, 1u);
    EXPECT_EQ(h.Report().Applied, 0u);
    ASSERT_EQ(h.Report().Skipped.size(), 1u);
    EXPECT_EQ(h.Report().Skipped[0].Package, "a");
  }
}

// A file of CR LF lines (written on Windows) is edited with its line ends
// kept: a block replaced or appended to, a block given to a requirement
// with none, and a file whose lines end either way, each as its own.
TEST(PipTools, CRLFRequirementsAreEditedWithTheirLineEnds) {
  const std::string crlf = "\r\n";
  struct {
    const char* name;
    std::string text;
    bool replace;
    std::string want;
  } cases[] = {
      {"replaced", "a==1.0" + block({'1'}, crlf) + crlf + "b==2.0" + block({'1'}, crlf) + crlf, true,
       "a==1.0" + block({'2', '3'}, crlf) + crlf + "b==2.0" + block({'1'}, crlf) + crlf},
      {"appended", "# via uv\r\na==1.0 ; python_version >= '3.9'" + block({'1'}, crlf) + crlf, false,
       "# via uv\r\na==1.0 ; python_version >= '3.9'" + block({'1', '2', '3'}, crlf) + crlf},
      {"none before", "a==1.0\r\nb==2.0\r\n", true, "a==1.0" + block({'2', '3'}, crlf) + "\r\nb==2.0\r\n"},
      {"lines of both ends", "a==1.0" + block({'1'}, crlf) + crlf + "c==1.0" + block({'1'}) + "\n", true,
       "a==1.0" + block({'2', '3'}, crlf) + crlf + "c==1.0" + block({'2', '3'}) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipToolsHandler h;
    ASSERT_TRUE(h.Parse(c.text).ok());
    ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2', '3'}), c.replace));
    h.UpdateHashes("c", "1.0", Hashes({'2', '3'}), c.replace);
    EXPECT_EQ(Marshalled(h), c.want);
    EXPECT_EQ(h.Report().Applied, h.Report().Recorded);
    EXPECT_TRUE(h.Report().Skipped.empty());
  }
}

TEST(PipTools, RequirementWithoutHashesGetsABlock) {
  PipToolsHandler h;
  ASSERT_TRUE(h.Parse("a==1.0\nb==2 --hash=" + Sha('1') + "\n").ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2'}), true));
  EXPECT_EQ(Marshalled(h), "a==1.0" + block({'2'}) + "\nb==2 --hash=" + Sha('1') + "\n");
  // With a comment on the line there is no safe place: reported instead.
  PipToolsHandler c;
  std::string commented = "a==1.0  # pinned\n";
  ASSERT_TRUE(c.Parse(commented).ok());
  ASSERT_TRUE(c.UpdateHashes("a", "1.0", Hashes({'2'}), true));
  EXPECT_EQ(Marshalled(c), commented);
  EXPECT_EQ(c.Report().Applied, 0u);
}

}  // namespace
}  // namespace zolva::pylockfile
