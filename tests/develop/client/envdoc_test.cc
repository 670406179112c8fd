/*
 * Checks how the client finds and reads the environment document of a folder, how it notices that
 * the document differs from the one a session was made with, how it parses the --env value, and
 * how packages join the built-in document. The EnvDocTest cases work on real files in a temporary
 * folder made for each test. The other two suites touch no files of their own.
 */
#include "develop/client/envdoc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/gotext.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

namespace fs = std::filesystem;

// dir_ lies one level below root_, so a test can place files outside the folder under test and
// TearDown still removes them.
class EnvDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-envdoc-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ + "/app";
    fs::create_directories(dir_ + "/.zolvane");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the next line reads it.
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir_ + "/" + rel) << text; }
  std::string root_, dir_;
};

TEST_F(EnvDocTest, SizeBounds) {
  // The limit is inclusive: 262144 bytes are read and 262145 are refused. Both messages carry the
  // caller's label, not the full path.
  write("exact.yaml", std::string(kMaxDocumentBytes, 'a'));
  write("over.yaml", std::string(kMaxDocumentBytes + 1, 'a'));
  write("empty.yaml", "");
  EXPECT_EQ(readDocument(dir_ + "/exact.yaml", "--env exact.yaml")->size(), kMaxDocumentBytes);
  EXPECT_EQ(readDocument(dir_ + "/over.yaml", "--env over.yaml").error().Message(),
            "--env over.yaml is larger than 262144 bytes");
  EXPECT_EQ(readDocument(dir_ + "/empty.yaml", "--env empty.yaml").error().Message(), "--env empty.yaml is empty");
  EXPECT_EQ(readDocument(dir_ + "/none.yaml", "--env none.yaml").error().Message().rfind("reading --env none.yaml: ", 0),
            0u);
}

TEST_F(EnvDocTest, TheFoldersDocument) {
  // A missing folder and a folder without a document are no errors: both give an ok result with an
  // empty Path.
  EXPECT_EQ(ReadDirectoryConfig(root_ + "/missing", "")->Path, "");
  EXPECT_EQ(ReadDirectoryConfig(dir_, "")->Path, "");
  write(".zolvane/ci.yaml", "version: 1\n");
  auto ci = ReadDirectoryConfig(dir_, "lint");
  ASSERT_TRUE(ci.ok()) << ci.error().Message();
  EXPECT_EQ(ci->Path, ".zolvane/ci.yaml");
  EXPECT_EQ(ci->Document, "version: 1\n");

  // The document it refers to does not exist, so resolving it fails, but finding its path does
  // not. An empty job prefers develop.yaml, while "lint" still goes to ci.yaml and is not
  // disturbed by the broken file.
  write(".zolvane/develop.yaml", "from: .zolvane/other.yaml\n");
  EXPECT_EQ(DirectoryConfigPath(dir_, ""), ".zolvane/develop.yaml");
  EXPECT_EQ(DirectoryConfigPath(dir_, "lint"), ".zolvane/ci.yaml");
  EXPECT_EQ(ReadDirectoryConfig(dir_, "lint")->Path, ".zolvane/ci.yaml");
  // A develop document that fails is reported; ci.yaml is not taken instead.
  auto refused = ReadDirectoryConfig(dir_, "develop");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message().rfind("resolving " + dir_ + "/.zolvane/develop.yaml: ", 0), 0u)
      << refused.error().Message();
}

TEST_F(EnvDocTest, ALinkLeadingOutIsRefused) {
  // The target lies outside dir_ and holds a document that would be accepted in place, so the link
  // alone causes the refusal.
  std::ofstream(root_ + "/secret.yaml") << "version: 1\n";
  ASSERT_EQ(::symlink((root_ + "/secret.yaml").c_str(), (dir_ + "/.zolvane/ci.yaml").c_str()), 0);
  auto got = ReadDirectoryConfig(dir_, "lint");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message().rfind("reading " + dir_ + "/.zolvane/ci.yaml: ", 0), 0u) << got.error().Message();
  EXPECT_EQ(DirectoryConfigPath(dir_, "lint"), ".zolvane/ci.yaml");  // the entry exists, unfollowed
}

TEST_F(EnvDocTest, ConfigChanged) {
  write(".zolvane/ci.yaml", "version: 1\n");
  sv1::Session s;
  s.set_job("default");
  s.mutable_workspace()->set_label(dir_);
  s.mutable_workspace()->set_document("version: 1\n");
  EXPECT_FALSE(ConfigChanged(s).second);
  // The texts are compared exactly: a missing line break at the end is already a change. The path
  // comes back with the flag, and job "default" looks at ci.yaml.
  s.mutable_workspace()->set_document("version: 1");
  EXPECT_EQ(ConfigChanged(s), std::make_pair(dir_ + "/.zolvane/ci.yaml", true));
  // A folder that is gone counts as unchanged, and so does a session made from a repository, which
  // has no folder to compare.
  s.mutable_workspace()->set_label(root_ + "/gone");
  EXPECT_FALSE(ConfigChanged(s).second);
  sv1::Session repo;
  repo.mutable_source()->set_repository("https://github.com/acme/app");
  EXPECT_FALSE(ConfigChanged(repo).second);
}

TEST(EnvChoiceTest, KeywordsAndPaths) {
  // Keywords are matched after trimming blanks. A slash, a backslash or a .yml ending is enough to
  // make the value a path.
  const std::pair<std::string, std::string> accepted[] = {
      {"", ""}, {" default ", "default"}, {"generate", "generate"}, {"envs/dev", "path"}, {"dev.yml", "path"},
      {"a\\b", "path"},
  };
  for (const auto& [in, want] : accepted) {
    auto got = ParseEnvChoice(in);
    ASSERT_TRUE(got.ok()) << in;
    EXPECT_EQ(*got, want) << in;
  }
  // Both are refused because case matters, in the keyword and in the file ending. The message
  // quotes the input untrimmed, with its leading blank.
  for (const std::string in : {"Default", " x.YAML"}) {
    auto got = ParseEnvChoice(in);
    ASSERT_FALSE(got.ok()) << in;
    EXPECT_EQ(got.error().Message(), "--env " + gotext::Quote(in) +
                                         " is not a choice; pass a path to an authored Checks document, or one of: "
                                         "generate, default");
  }
  EXPECT_EQ(ResolveConfigPath(" envs/dev.yaml "), "envs/dev.yaml");
  // A keyword names no file, so the path is empty.
  EXPECT_EQ(ResolveConfigPath("default"), "");
}

TEST(DefaultDocumentTest, AddsOnlyNewPackagesAtTheEnd) {
  const std::string& builtIn = detect::DefaultDocument();
  EXPECT_EQ(*detect::DefaultDocumentWith({}), builtIn);
  // Expected to add just two entries: git and gh, the latter given twice, leave no trace. "true"
  // must be quoted, since YAML would read the bare word as a boolean.
  auto got = detect::DefaultDocumentWith({"git", "gh", "gh", "kubectl", "true"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Points just behind the text of the entry and before its line break. Each added line therefore
  // starts with a break, and the rest of the document follows unchanged.
  size_t at = builtIn.find("    - zolva") + std::string("    - zolva").size();
  EXPECT_EQ(*got, builtIn.substr(0, at) + "\n    - kubectl\n    - \"true\"" + builtIn.substr(at));
}

}  // namespace
}  // namespace zolva::develop
