// This binary links the on-demand libgit2 and not libgit2 itself: each call
// below goes through the loader to the real library.
#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

// Runs git in `dir` with a fixed author; its output without the final newline.
zolva::testing::ProgramResult git(const std::string& dir, std::vector<std::string> args) {
  // The -c options supply an identity for this run alone, so the commit below works on a machine
  // with no git user configured.
  zolva::testing::ProgramOptions o;
  o.path = "/usr/bin/git";
  o.args = {"-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.test"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.clean_env = false;
  zolva::testing::ProgramResult r = zolva::testing::RunProgram(o);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r;
}

TEST(LazyGit2, ReadsACheckoutThroughTheLoadedLibrary) {
  if (!std::filesystem::exists("/usr/bin/git")) GTEST_SKIP() << "git is not installed";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zolva-lazy-git2";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(git(dir, {"init", "-q"}).status, 0);
  ASSERT_EQ(git(dir, {"commit", "-q", "--allow-empty", "-m", "one"}).status, 0);
  ASSERT_EQ(git(dir, {"remote", "add", "origin", "https://github.com/acme/app.git"}).status, 0);
  // The stripped final newline lets this hash be compared directly with the one formatted below.
  const std::string head = git(dir, {"rev-parse", "HEAD"}).out;

  // A successful init returns how many times the library is now initialised, so the check is for a
  // positive number, not zero.
  ASSERT_GT(git_libgit2_init(), 0);
  git_repository* repo = nullptr;
  // With NO_SEARCH only dir itself is tried, so a repository in some parent folder cannot be
  // opened in its place.
  ASSERT_EQ(git_repository_open_ext(&repo, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr), 0);
  git_remote* remote = nullptr;
  ASSERT_EQ(git_remote_lookup(&remote, repo, "origin"), 0);
  EXPECT_STREQ(git_remote_url(remote), "https://github.com/acme/app.git");
  git_remote_free(remote);

  git_object* object = nullptr;
  ASSERT_EQ(git_revparse_single(&object, repo, "HEAD"), 0);
  // Peeling hands back a second object with its own reference, which is why both are freed.
  git_object* commit = nullptr;
  ASSERT_EQ(git_object_peel(&commit, object, GIT_OBJECT_COMMIT), 0);
  // One byte beyond the hash digits holds the terminating NUL.
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, git_object_id(commit));
  EXPECT_EQ(hex, head);
  git_object_free(commit);
  git_object_free(object);

  // The error is read straight after the failing call, since a later libgit2 call may replace it.
  EXPECT_NE(git_revparse_single(&object, repo, "no-such-ref"), 0);
  ASSERT_NE(git_error_last(), nullptr);
  EXPECT_NE(std::string(git_error_last()->message).find("no-such-ref"), std::string::npos);
  git_repository_free(repo);
  git_libgit2_shutdown();
  std::filesystem::remove_all(dir);
}

}  // namespace
