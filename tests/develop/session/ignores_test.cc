// What git ignores in a folder of a checkout, as Debian's git lists it and
// names its rules, whatever the paths are called and whatever pathspec
// variables the user's environment holds.
#include "checkout/ignores.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "git_fixture.h"

namespace zolva::develop::testing {
namespace {

namespace fs = std::filesystem;
using checkout::IgnoredPaths;

class IgnoredPathsTest : public GitFixture {
 protected:
  void file(const std::string& dir, const std::string& rel) {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    std::ofstream(dir + "/" + rel) << "x\n";
  }
};

// Names git would read as pathspec magic or a glob reach it as the paths
// they are, a file git tracks is never ignored whatever pattern matches
// it, and a folder git leaves out for ignoring all it holds has no rule of
// its own, its files theirs.
TEST_F(IgnoredPathsTest, GitsListingAndItsRulesWhateverThePathsAreCalled) {
  std::string dir = repo("r");
  std::ofstream(dir + "/.gitignore") << ":!x/\n:(top)y/\n-d/\na\\*b/\n*.log\n*.tmp\n";
  for (const char* rel : {":!x/f", ":(top)y/f", "-d/f", "a*b/f", ":^w/f", ":(icase)v/f", "n\nl/f", "ab/f", "keep.log",
                          "drop.log", "logs/a.tmp", "logs/in/b.tmp"})
    file(dir, rel);
  git(dir, {"add", "-f", "keep.log"});
  ::setenv("GIT_LITERAL_PATHSPECS", "1", 1);
  ::setenv("GIT_ICASE_PATHSPECS", "1", 1);
  auto ignored = IgnoredPaths::List(ctx_, dir);
  ::unsetenv("GIT_LITERAL_PATHSPECS");
  ::unsetenv("GIT_ICASE_PATHSPECS");
  ASSERT_TRUE(ignored.ok()) << ignored.error().Message();
  struct Case {
    std::string path;
    bool ignored;
    std::string rule;  // empty: none
  } cases[] = {
      {":!x", true, ".gitignore:1: :!x/"},
      {":!x/f", true, ".gitignore:1: :!x/"},
      {":(top)y", true, ".gitignore:2: :(top)y/"},
      {"-d", true, ".gitignore:3: -d/"},
      {"a*b", true, ".gitignore:4: a\\*b/"},
      {"drop.log", true, ".gitignore:5: *.log"},
      {"logs", true, ""},
      {"logs/in/b.tmp", true, ".gitignore:6: *.tmp"},
      {"ab", false, ""},
      {":^w", false, ""},
      {":(icase)v/f", false, ""},
      {"n\nl/f", false, ""},
      {"keep.log", false, ""},
      {".gitignore", false, ""},
  };
  std::vector<std::string> asked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ignored->Ignores(c.path), c.ignored);
    if (c.ignored) asked.push_back(c.path);
  }
  ::setenv("GIT_GLOB_PATHSPECS", "1", 1);
  auto rules = ignored->RulesOf(ctx_, asked);
  ::unsetenv("GIT_GLOB_PATHSPECS");
  ASSERT_TRUE(rules.ok()) << rules.error().Message();
  ASSERT_EQ(rules->size(), asked.size());
  size_t at = 0;
  for (const Case& c : cases) {
    if (!c.ignored) continue;
    SCOPED_TRACE(c.path);
    const std::optional<checkout::IgnoreRule>& rule = (*rules)[at++];
    EXPECT_EQ(rule ? rule->String() : "", c.rule);
  }
}

// The directory layout's listing reads no folder but the one it names: a
// FIFO .gitignore elsewhere in the tree stops nothing.
TEST_F(IgnoredPathsTest, AListingWithinAFolderReadsNoOther) {
  std::string dir = repo("r");
  file(dir, ".zolvane/ci/env/default.yaml");
  std::ofstream(dir + "/.zolvane/.gitignore") << "env/\n";
  fs::create_directories(dir + "/src");
  ASSERT_EQ(::mkfifo((dir + "/src/.gitignore").c_str(), 0600), 0);
  auto [bounded, cancel] = WithTimeout(ctx_, std::chrono::seconds(30));
  auto ignored = IgnoredPaths::List(bounded, dir, ".zolvane");
  ASSERT_TRUE(ignored.ok()) << ignored.error().Message();
  EXPECT_TRUE(ignored->Ignores(".zolvane/ci/env/default.yaml"));
  EXPECT_FALSE(ignored->Ignores("src"));
}

}  // namespace
}  // namespace zolva::develop::testing
