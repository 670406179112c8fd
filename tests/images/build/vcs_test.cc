// The source repository probe on a temporary Git repository made with
// libgit2: origin's URL without user information, "@" and HEAD's commit,
// and the walk that stops at the working directory.
#include "images/build/vcs.h"

#include <git2.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "images/build/configuration.h"
#include "support/run_program.h"

namespace zolva::build {
namespace {

namespace fs = std::filesystem;

class VCSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    git_libgit2_init();
    dir_ = fs::canonical(testing::MakeTempDir("zolva-vcs")).string();
    old_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    git_libgit2_shutdown();
  }

  // A repository at `path` with an origin and, when `commit`, one commit;
  // returns HEAD's object name.
  std::string makeRepo(const std::string& path, const std::string& origin, bool commit = true) {
    fs::create_directories(path + "/sub");
    std::ofstream(path + "/sub/image.yaml") << "cmd: x\n";
    git_repository* repo = nullptr;
    EXPECT_EQ(git_repository_init(&repo, path.c_str(), 0), 0);
    git_remote* remote = nullptr;
    EXPECT_EQ(git_remote_create(&remote, repo, "origin", origin.c_str()), 0);
    git_remote_free(remote);
    std::string head;
    if (commit) {
      git_index* index = nullptr;
      git_repository_index(&index, repo);
      git_index_add_bypath(index, "sub/image.yaml");
      git_index_write(index);
      git_oid tree_id, commit_id;
      git_index_write_tree(&tree_id, index);
      git_index_free(index);
      git_tree* tree = nullptr;
      git_tree_lookup(&tree, repo, &tree_id);
      git_signature* sig = nullptr;
      git_signature_new(&sig, "Test", "test@example.test", 1700000000, 0);
      EXPECT_EQ(git_commit_create_v(&commit_id, repo, "HEAD", sig, sig, nullptr, "initial", tree, 0), 0);
      head = git_oid_tostr_s(&commit_id);
      git_signature_free(sig);
      git_tree_free(tree);
    }
    git_repository_free(repo);
    return head;
  }

  std::string dir_;
  fs::path old_;
};

TEST_F(VCSTest, DescribesOriginAndHead) {
  std::string head = makeRepo(dir_ + "/repo", "git@host:org/repo.git");
  ASSERT_EQ(head.size(), 40u);
  fs::current_path(dir_);
  auto url = ProbeDirFromPath("repo/sub/image.yaml");
  ASSERT_TRUE(url.ok()) << url.error().Message();
  EXPECT_EQ(*url, "git+ssh://host/org/repo.git@" + head);

  std::string other = makeRepo(dir_ + "/creds", "https://user:secret@git.example.test/org/creds.git");
  auto stripped = ProbeDirFromPath("creds/sub");
  ASSERT_TRUE(stripped.ok()) << stripped.error().Message();
  EXPECT_EQ(*stripped, "https://git.example.test/org/creds.git@" + other);

  ImageConfiguration config;
  ProbeVCSUrl(Context::Background(), &config, "repo/sub/image.yaml");
  EXPECT_EQ(config.VCSUrl, "git+ssh://host/org/repo.git@" + head);
}

TEST_F(VCSTest, StopsAtTheWorkingDirectory) {
  makeRepo(dir_ + "/repo", "https://git.example.test/r.git");
  fs::create_directories(dir_ + "/repo/sub/deeper");
  fs::current_path(dir_ + "/repo/sub");
  // The repository's root lies above the working directory.
  auto above = ProbeDirFromPath("deeper");
  ASSERT_FALSE(above.ok());
  EXPECT_EQ(above.error().Message(),
            "opening git repository: directory " + dir_ + "/repo/sub/deeper is not in a git repository");
  // A start folder outside the working directory, also one that only shares
  // its name as a text prefix.
  fs::create_directories(dir_ + "/repo/subway");
  for (const std::string& outside : {dir_ + "/repo", dir_ + "/repo/subway"}) {
    auto out = ProbeDirForVCSUrl(outside, dir_ + "/repo/sub");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(),
              "opening git repository: path " + outside + " is not contained by " + dir_ + "/repo/sub");
  }
}

TEST_F(VCSTest, RepositoryWithoutCommits) {
  makeRepo(dir_ + "/empty", "https://git.example.test/e.git", false);
  fs::current_path(dir_);
  auto url = ProbeDirFromPath("empty/sub");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().Message().find("resolving repo HEAD: resolving revision: "), 0u);
  ImageConfiguration config;
  config.VCSUrl = "kept";
  ProbeVCSUrl(Context::Background(), &config, "empty/sub");
  EXPECT_EQ(config.VCSUrl, "kept");
}

}  // namespace
}  // namespace zolva::build
