// Which config a folder has, what one config makes of our source, and which
// file of NuGet's layering defeats it.
#include "libraries/nuget/config.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace zolva::nuget {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder tree a/b/work, with "work" as the folder whose restore is examined. The
// two hooks that name the machine-wide and user files are replaced, so the settings of the machine
// running the test stay out of the machine-wide and user layers.
class NugetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("nuget-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that had the same process id.
    fs::remove_all(root_);
    fs::create_directories(root_ / "a" / "b" / "work");
    machineWideConfigs = [] { return std::vector<std::string>(); };
    // The hook reads user_ at each call, so a test can set or clear it between scans.
    userConfig = [this] { return user_; };
  }
  // The user hook holds a pointer to this fixture and must be replaced before the fixture is
  // destroyed. The replacements name no files; they do not bring back the defaults.
  void TearDown() override {
    machineWideConfigs = [] { return std::vector<std::string>(); };
    userConfig = [] { return std::string(); };
    fs::remove_all(root_);
  }
  // The returned string is what tests compare with a finding's Path. The parent folder must
  // already exist.
  std::string put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // Uses EXPECT because ASSERT returns without a value and cannot stand in a function with a
  // result. On an error the test is marked failed and an empty list comes back.
  std::vector<ChainFinding> defeats() {
    auto found = ChainDefeats((root_ / "a" / "b" / "work").string());
    EXPECT_TRUE(found.ok()) << found.error().Message();
    return found.ok() ? *found : std::vector<ChainFinding>{};
  }
  fs::path root_;
  std::string user_;
};

TEST_F(NugetFiles, AFolderHasTheFirstCandidateThatExistsAndNoLink) {
  fs::path dir = root_ / "a";
  auto none = ConfigPath(dir.string());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->found);
  // With no file present, the path is the one to create.
  EXPECT_EQ(none->path, (dir / "nuget.config").string());

  put(dir / "NuGet.Config", "<configuration/>");
  auto found = ConfigPath(dir.string());
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->found);
  EXPECT_EQ(found->path, (dir / "NuGet.Config").string());

  // The lowercase name is tried before "NuGet.Config", so the link is met first. It is refused
  // even though its target is a regular file, and the search does not move on to the next
  // candidate.
  fs::create_symlink(dir / "NuGet.Config", dir / "nuget.config");
  auto linked = ConfigPath(dir.string());
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().Message(), "refusing to use " + (dir / "nuget.config").string() + ": not a regular file");
}

TEST_F(NugetFiles, TheReadLimitIsInclusive) {
  // Blanks are enough here: the reader checks the size and does not parse, so text that is not XML
  // still succeeds.
  std::string at = put(root_ / "at", std::string(kReadLimit, ' '));
  std::string over = put(root_ / "over", std::string(kReadLimit + 1, ' '));
  EXPECT_TRUE(ReadConfig(at).ok());
  auto refused = ReadConfig(over);
  ASSERT_FALSE(refused.ok());
  // The error can be recognized by kind as well as by its text, which lets callers tell size from
  // other failures.
  EXPECT_TRUE(Is(refused.error(), ErrTooLarge()));
  EXPECT_EQ(refused.error().Message(), "refusing to use " + over + ": larger than the read limit (4194304 bytes)");
}

// At most one problem is reported, the first in a fixed order. In the "disabled" case credentials
// are missing too, but only the disabling is named. That case also shows that "ADD" counts as
// "add", and that "c" is left out of the other sources because it is disabled. In "cleared away"
// the clear drops what came before it, so only "a" remains.
TEST(NugetEffect, OneProblemAtMostInItsOrderAndTheOtherSources) {
  // The element name is the source's key, which is how NuGet ties credentials to a source.
  const std::string creds = "<packageSourceCredentials><zolvane/></packageSourceCredentials>";
  struct Case {
    const char* name;
    std::string doc;
    std::vector<std::string> problems, others;
  } cases[] = {
      {"effective", "<configuration><packageSources><add key=\"zolvane\" value=\"u\"/></packageSources>" + creds +
                        "</configuration>",
       {}, {}},
      {"cleared away",
       "<configuration><packageSources><add key=\"zolvane\"/><clear/><add key=\"a\"/></packageSources>" + creds +
           "</configuration>",
       {"no \"zolvane\" source survives in the first <packageSources> section"}, {"a"}},
      {"only the first sources section counts",
       "<configuration><packageSources><add key=\"zolvane\"/></packageSources><packageSources><add "
       "key=\"x\"/></packageSources>" +
           creds + "</configuration>",
       {}, {}},
      {"disabled wins over missing credentials",
       "<configuration><packageSources><add key=\"zolvane\"/><ADD key=\"b\"/><add key=\"c\"/></packageSources>"
       "<disabledPackageSources><add key=\"zolvane\"/><add key=\"c\"/></disabledPackageSources></configuration>",
       {"disabledPackageSources disables \"zolvane\", so restores skip it; run `dotnet nuget enable source zolvane`"},
       {"b"}},
      {"mapping without our pattern",
       "<configuration><packageSources><add key=\"zolvane\"/></packageSources><packageSourceMapping><packageSource "
       "key=\"nuget\"><package pattern=\"*\"/></packageSource></packageSourceMapping>" +
           creds + "</configuration>",
       {"packageSourceMapping is enabled and no pattern names \"zolvane\", so NuGet will not consider the feed; add "
        "a <packageSource key=\"zolvane\"> pattern"},
       {}},
      {"mapping with our pattern",
       "<configuration><packageSources><add key=\"zolvane\"/></packageSources><packageSourceMapping><packageSource "
       "key=\"zolvane\"><package pattern=\"*\"/></packageSource></packageSourceMapping>" +
           creds + "</configuration>",
       {}, {}},
      {"no credentials",
       "<configuration><packageSources><add key=\"zolvane\"/></packageSources></configuration>",
       {"no credentials for \"zolvane\" in the first <packageSourceCredentials> section, so a restore would "
        "authenticate anonymously"},
       {}},
  };
  for (const Case& c : cases) {
    auto e = EffectOf(c.doc);
    ASSERT_TRUE(e.ok()) << c.name << ": " << e.error().Message();
    EXPECT_EQ(e->Problems, c.problems) << c.name;
    // A config is effective exactly when it has no problem.
    EXPECT_EQ(e->Effective, c.problems.empty()) << c.name;
    EXPECT_EQ(e->OtherSources, c.others) << c.name;
  }
  auto bad = EffectOf("<configuration>");
  ASSERT_FALSE(bad.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // the parser's own words after it stay open.
  EXPECT_EQ(bad.error().Message().rfind("re-reading nuget.config: ", 0), 0u) << bad.error().Message();
}

const char kDisables[] =
    "<configuration><disabledPackageSources><add key=\"zolvane\" value=\"true\"/></disabledPackageSources>"
    "</configuration>";
const char kClearsDisabled[] = "<configuration><disabledPackageSources><clear/></disabledPackageSources></configuration>";
// The pattern "*" belongs to another source. Once any mapping exists, a source without a pattern
// is not considered, so this defeats ours without naming it.
const char kMapsOthers[] =
    "<configuration><packageSourceMapping><packageSource key=\"nuget\"><package "
    "pattern=\"*\"/></packageSource></packageSourceMapping></configuration>";
const char kClearsMapping[] = "<configuration><packageSourceMapping><clear/></packageSourceMapping></configuration>";

TEST_F(NugetFiles, TheChainNamesTheFileThatDefeatsOurSource) {
  // The user file is the farthest layer here, so any file in the folders above "work" can override
  // it.
  user_ = put(root_ / "user.config", kDisables);
  auto found = defeats();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Path, user_);
  EXPECT_EQ(found[0].Reason.rfind("disables the \"zolvane\" source, so a restore skips it", 0), 0u) << found[0].Reason;

  // Nearer than the user file, so its clear cancels the disabling and nothing is left to report.
  put(root_ / "a" / "nuget.config", kClearsDisabled);
  EXPECT_TRUE(defeats().empty());

  // Only the mapping is reported: the clear in "a" still cancels the user's disabling.
  std::string mapping = put(root_ / "a" / "b" / "NuGet.Config", kMapsOthers);
  found = defeats();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Path, mapping);
  EXPECT_EQ(found[0].Reason.rfind("enables packageSourceMapping and no pattern names \"zolvane\"", 0), 0u);

  // The working folder's own file is the one being written: not examined.
  put(root_ / "a" / "b" / "work" / "nuget.config", kDisables);
  // Still one finding, the mapping from "a/b"; the disabling just written in "work" adds none.
  EXPECT_EQ(defeats().size(), 1u);

  fs::remove(root_ / "a" / "b" / "NuGet.Config");
  put(root_ / "a" / "mapped.config", kMapsOthers);
  // The real file has to go before a link can take its name. With it goes the clear that held back
  // the user's disabling, which is why user_ is emptied before the next scan.
  fs::remove(root_ / "a" / "nuget.config");
  fs::create_symlink(root_ / "a" / "mapped.config", root_ / "a" / "nuget.config");
  put(root_ / "a" / "b" / "nuget.config", kClearsMapping);
  // The linked ancestor takes part; the later clear ends its mapping.
  user_.clear();
  EXPECT_TRUE(defeats().empty());
  fs::remove(root_ / "a" / "b" / "nuget.config");
  found = defeats();
  ASSERT_EQ(found.size(), 1u);
  // The finding names the link, not the file it points to.
  EXPECT_EQ(found[0].Path, (root_ / "a" / "nuget.config").string());
}

// NuGet reads every file of the chain: one the scan cannot read is named
// with why, in chain order after what the others say, never passed over.
TEST_F(NugetFiles, AFileTheScanCannotReadIsItselfAFinding) {
  // The root element is never closed, so parsing stops at the end of the text.
  user_ = put(root_ / "user.config", "<configuration>");
  std::string big = put(root_ / "a" / "nuget.config", std::string(kReadLimit + 1, ' '));
  std::string notXML = put(root_ / "a" / "b" / "nuget.config", "not xml");
  // Written last, yet reported first: it can be read, and findings from readable files come before
  // the unreadable ones. Those follow from far to near: the user file, "a", then "a/b".
  put(root_ / "nuget.config", kDisables);
  auto found = defeats();
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].Path, (root_ / "nuget.config").string());
  const std::string unreported = "so a directive in it that would stop a restore reaching the feed cannot be reported here";
  EXPECT_EQ(found[1].Path, user_);
  EXPECT_EQ(found[1].Reason, "cannot be read (XML syntax error on line 1: unexpected EOF), " + unreported);
  EXPECT_EQ(found[2].Path, big);
  EXPECT_EQ(found[2].Reason, "is too large to read, " + unreported);
  EXPECT_EQ(found[3].Path, notXML);
  EXPECT_EQ(found[3].Reason, "cannot be read (XML syntax error on line 1: text outside the root element), " + unreported);
  if (::geteuid() != 0) {  // the owner's permissions bind all but root
    // The file keeps its place in the list and only the reason changes. Cleanup still works,
    // because deleting a file needs rights on its folder and not on the file.
    fs::permissions(notXML, fs::perms::none);
    found = defeats();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[3].Reason, "cannot be read (permission denied), " + unreported);
  }
}

// What .NET's writer and Windows editors put in front, a byte-order mark
// and a declaration, is read as NuGet reads it.
TEST_F(NugetFiles, AConfigWithAByteOrderMarkIsRead) {
  // The three bytes in front are the UTF-8 byte-order mark. The text after them is the same
  // disabling config used elsewhere, so any change in the result would come from the mark or the
  // declaration.
  const std::string marked = std::string("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n") + kDisables;
  user_ = put(root_ / "user.config", marked);
  auto found = defeats();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Path, user_);
  EXPECT_EQ(found[0].Reason.rfind("disables the \"zolvane\" source", 0), 0u) << found[0].Reason;
  auto effect = EffectOf(marked);
  ASSERT_TRUE(effect.ok()) << effect.error().Message();
  // The config declares no sources at all, and a missing source is reported ahead of a disabled
  // one.
  EXPECT_EQ(effect->Problems, (std::vector<std::string>{"no \"zolvane\" source survives in the first <packageSources> section"}));
}

TEST_F(NugetFiles, MachineWideFilesAreTheConfigsOfTheCommonFolderSorted) {
  fs::path dir = root_ / "common" / "NuGet" / "Config";
  fs::create_directories(dir);
  // "b.Config" is created before "a.config", so the order expected below has to come from sorting.
  // The spellings ".config" and ".Config" count, while ".CONFIG" and ".txt" do not.
  for (const char* name : {"b.Config", "a.config", "c.txt", "d.CONFIG"}) put(dir / name, kDisables);
  ::setenv("NUGET_COMMON_APPLICATION_DATA", (root_ / "common").c_str(), 1);
  // The default is called directly, so the hook replaced by the fixture plays no part.
  EXPECT_EQ(DefaultMachineWideConfigs(), (std::vector<std::string>{(dir / "a.config").string(), (dir / "b.Config").string()}));
  ::unsetenv("NUGET_COMMON_APPLICATION_DATA");
}

// Off Windows NuGet keeps the user's file under the home folder, whatever
// APPDATA says (the file `dotnet nuget disable source` writes).
TEST(NugetUserFile, IsUnderTheHomeFolder) {
  const char* was = std::getenv("HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv. Later the
  // pointer is only tested for null, to tell an unset HOME from an empty one.
  const std::string home = was ? was : "";
  ::setenv("APPDATA", "/roaming", 1);
  ::setenv("HOME", "/home/dev", 1);
  EXPECT_EQ(DefaultUserConfig(), "/home/dev/.nuget/NuGet/NuGet.Config");
  ::unsetenv("APPDATA");
  ::setenv("HOME", "", 1);
  // Without a home folder the path is empty, the same value the fixture uses for "no user file".
  EXPECT_EQ(DefaultUserConfig(), "");
  if (was) ::setenv("HOME", home.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace zolva::nuget
