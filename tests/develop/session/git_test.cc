/*
 * Pins down how a session's target is worked out. NormalizeRepo reduces the spellings of a
 * repository to one https form; ParseRef sorts an argument into a handle, a repository or a
 * directory and fills the matching field of a Ref; Local then takes a directory Ref and adds its
 * label, working tree, origin and revision. The tests that need files or checkouts run under
 * GitFixture's fresh root and private configuration. Many error texts are compared whole, so a
 * change of wording in the program has to be made here too.
 */
#include "develop/session/git.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "git_fixture.h"

namespace zolva::develop {
namespace {

using testing::GitFixture;

TEST(NormalizeRepoTest, Forms) {
  struct Case {
    std::string in, want, err;
  };
  const Case cases[] = {
      {"git@github.com:Owner/Repo.git", "https://github.com/Owner/Repo", ""},
      {"ssh://git@GitHub.COM:2222/Owner/Repo.git/", "https://github.com/Owner/Repo", ""},
      {"  github.com/o/r  ", "https://github.com/o/r", ""},
      {"https://GitHub.com./o/r", "https://github.com/o/r", ""},
      {"https://gitlab.example/group/sub/repo", "https://gitlab.example/group/sub/repo", ""},
      {"https://github.com/o/r?x=1#frag", "https://github.com/o/r", ""},
      {"https://github.com/o/r.GIT", "https://github.com/o/r.GIT", ""},
      {"", "", "repository is empty"},
      {"   ", "", "repository is empty"},
      {"https://github.com/only", "", "repository \"https://github.com/only\": expected owner/repo path"},
      {"https:///o/r", "", "repository \"https:///o/r\": missing host"},
  };
  for (const auto& c : cases) {
    auto got = NormalizeRepo(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.ok()) << c.in << " gave " << *got;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(KindTest, Names) {
  EXPECT_EQ(String(Kind::Handle), "handle");
  EXPECT_EQ(String(Kind::Repository), "repository");
  EXPECT_EQ(String(Kind::Directory), "directory");
  // A value outside the named kinds prints its number.
  EXPECT_EQ(String(static_cast<Kind>(7)), "Kind(7)");
}

class ParseRefTest : public GitFixture {};

TEST_F(ParseRefTest, ReadsTheArgument) {
  // The bare argument owner/repo is looked up from the working directory, not from root_, so it
  // stays a handle while the full path to this folder is a directory. The test must not be run
  // from a folder that has an owner/repo of its own.
  std::filesystem::create_directories(root_ + "/owner/repo");
  std::ofstream(root_ + "/afile") << "x";
  struct Case {
    std::string arg;
    Kind kind;
    std::string handle, repository, dir;
  };
  const Case cases[] = {
      {"", Kind::Directory, "", "", "."},
      {"   ", Kind::Directory, "", "", "."},
      {" . ", Kind::Directory, "", "", "."},
      {"git@github.com:o/r.git", Kind::Repository, "", "https://github.com/o/r", ""},
      {"github.com/o/r", Kind::Repository, "", "https://github.com/o/r", ""},
      {"owner/repo", Kind::Handle, "owner/repo", "", ""},
      {root_ + "/owner/repo ", Kind::Directory, "", "", root_ + "/owner/repo"},
      {root_ + "/afile", Kind::Handle, root_ + "/afile", "", ""},
      {"  my-session ", Kind::Handle, "my-session", "", ""},
  };
  for (const auto& c : cases) {
    auto ref = ParseRef(c.arg);
    ASSERT_TRUE(ref.ok()) << c.arg;
    EXPECT_EQ(ref->Kind, c.kind) << c.arg;
    EXPECT_EQ(ref->Handle, c.handle) << c.arg;
    EXPECT_EQ(ref->Repository, c.repository) << c.arg;
    EXPECT_EQ(ref->Dir, c.dir) << c.arg;
    // These fields are left for Local to fill.
    EXPECT_TRUE(ref->Label.empty() && ref->Toplevel.empty() && ref->Revision.empty()) << c.arg;
  }
  // An argument that reads as an address but has no owner/repo path is an error; it does not fall
  // back to being a handle.
  auto bad = ParseRef("https://github.com/solo");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "repository \"https://github.com/solo\": expected owner/repo path");
}

class LocalTest : public GitFixture {};

TEST_F(LocalTest, OutsideACheckoutIsOnlyLabelled) {
  std::string dir = root_ + "/plain/./sub/";
  std::filesystem::create_directories(dir);
  Ref ref{.Kind = Kind::Directory, .Dir = dir};
  // Git searches upward for a repository, so no parent of the root may be a checkout. Being
  // outside one is a success with an empty Toplevel; Label is the cleaned path, and Dir stays as
  // it was given.
  auto got = Git{}.Local(ctx_, ref);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Label, root_ + "/plain/sub");
  EXPECT_EQ(got->Dir, dir);
  EXPECT_TRUE(got->Toplevel.empty());
  EXPECT_TRUE(got->Repository.empty() && got->Origin.empty() && got->Revision.empty());
}

TEST_F(LocalTest, ReadsTheCheckout) {
  std::string gh = repo("gh");
  git(gh, {"remote", "add", "origin", "git@github.com:Owner/App.git"});
  std::filesystem::create_directories(gh + "/deep");
  auto got = Git{}.Local(ctx_, Ref{.Kind = Kind::Directory, .Dir = gh + "/deep"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Toplevel, gh);
  EXPECT_EQ(got->Origin, "https://github.com/Owner/App");
  EXPECT_EQ(got->Repository, "https://github.com/Owner/App");
  EXPECT_EQ(got->Remote, "origin");
  EXPECT_EQ(got->Revision, git(gh, {"rev-parse", "HEAD"}));

  // No commits, so HEAD names nothing and Revision stays empty without failing the read. The host
  // is not GitHub, so Origin is filled but Repository and Remote are not.
  std::string other = repo("other", 0);
  git(other, {"remote", "add", "origin", "https://GitLab.example/team/app.git"});
  got = Git{}.Local(ctx_, Ref{.Kind = Kind::Directory, .Dir = other});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Origin, "https://gitlab.example/team/app");
  EXPECT_TRUE(got->Repository.empty() && got->Remote.empty());
  EXPECT_TRUE(got->Revision.empty());  // no commit yet
}

TEST_F(LocalTest, Refusals) {
  std::ofstream(root_ + "/file") << "x";
  struct Case {
    Ref ref;
    std::string err;
  };
  const Case cases[] = {
      {Ref{.Kind = Kind::Handle, .Handle = "box"}, "ref \"box\" is a handle, not a directory"},
      {Ref{.Kind = Kind::Repository, .Repository = "https://github.com/o/r"},
       "ref \"https://github.com/o/r\" is a repository, not a directory"},
      {Ref{.Kind = Kind::Directory, .Dir = root_ + "/file"}, root_ + "/file is not a directory"},
      {Ref{.Kind = Kind::Directory, .Dir = root_ + "/missing"},
       "directory " + root_ + "/missing: stat " + root_ + "/missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = Git{}.Local(ctx_, c.ref);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.err);
  }
}

// A checkout's working tree is the folder that holds its repository, in
// every layout git makes (a folder inside the tree asked for, a linked
// worktree, a submodule, a separate git folder, a nested repository, a
// path through a link, the user's own GIT_DIR and GIT_WORK_TREE); a
// core.worktree naming any other folder, one above the tree included, is
// refused by name.
TEST_F(LocalTest, TheWorkingTreeIsTheFolderThatHoldsTheRepository) {
  namespace fs = std::filesystem;
  const std::string main = repo("main");
  fs::create_directories(main + "/deep/er");
  git(main, {"worktree", "add", "-q", root_ + "/linked"});
  const std::string sub = repo("subsource");
  // Git by default refuses to clone a submodule over the file transport; the -c option allows it
  // for this command alone.
  git(main, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub, "mod"});
  fs::create_directories(root_ + "/separate");
  git(root_ + "/separate", {"init", "-q", "--separate-git-dir", root_ + "/separate.git"});
  const std::string nested = repo("main/nested");
  fs::create_symlink(main, root_ + "/through-link");
  const std::string gitDir = repo("apart") + "/.git";
  fs::create_directories(root_ + "/plain/tree");
  struct Layout {
    std::string label, dir, top;
    std::map<std::string, std::string> env = {};
  };
  // With GIT_DIR alone, git takes the folder it runs in as the top of the working tree;
  // GIT_WORK_TREE moves the top to the folder it names, here one level up. The nested repository
  // wins over main because git stops at the nearest one.
  const Layout accepted[] = {
      {"the tree", main, main},
      {"a folder inside", main + "/deep/er", main},
      {"git worktree add", root_ + "/linked", root_ + "/linked"},
      {"a submodule", main + "/mod", main + "/mod"},
      {"--separate-git-dir", root_ + "/separate", root_ + "/separate"},
      {"a nested repository", nested, nested},
      {"a path through a link", root_ + "/through-link/deep", main},
      {"GIT_DIR", root_ + "/plain/tree", root_ + "/plain/tree", {{"GIT_DIR", gitDir}}},
      {"GIT_DIR and GIT_WORK_TREE", root_ + "/plain/tree", root_ + "/plain",
       {{"GIT_DIR", gitDir}, {"GIT_WORK_TREE", root_ + "/plain"}}},
  };
  for (const Layout& l : accepted) {
    SCOPED_TRACE(l.label);
    for (const auto& [k, v] : l.env) ::setenv(k.c_str(), v.c_str(), 1);
    auto got = Git{}.Local(ctx_, Ref{.Kind = Kind::Directory, .Dir = l.dir});
    // Unset before the assertion, which returns from the test on failure and would otherwise leave
    // GIT_DIR set for the tests that follow in this process.
    for (const auto& [k, v] : l.env) ::unsetenv(k.c_str());
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(fs::canonical(got->Toplevel), fs::canonical(l.top));
  }

  // A relative core.worktree is resolved from the .git folder, not from the tree: from
  // gp/p/tree/.git, ../.. is gp/p and ../../.. is gp. The tree sits this deep so that both land
  // inside the test's root.
  const std::string tree = root_ + "/gp/p/tree";
  fs::create_directories(tree);
  git(tree, {"init", "-q"});
  fs::create_directories(root_ + "/elsewhere");
  // The wording depends on where the named folder lies: one above the tree still contains the
  // repository, so the message names the tree that holds it; elsewhere does not contain it at all.
  struct Refused {
    std::string worktree, named, says;
  } refused[] = {
      {"../..", root_ + "/gp/p", "not " + tree + ", which holds its repository (set by core.worktree or a .git file)"},
      {"../../..", root_ + "/gp", "not " + tree + ", which holds its repository (set by core.worktree or a .git file)"},
      {root_ + "/elsewhere", root_ + "/elsewhere",
       "which does not hold it (set by core.worktree, GIT_WORK_TREE or a .git file)"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.worktree);
    git(tree, {"config", "core.worktree", r.worktree});
    auto got = Git{}.Local(ctx_, Ref{.Kind = Kind::Directory, .Dir = tree});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(),
              "reading the checkout at " + tree + ": git's working tree for it is " + r.named + ", " + r.says);
  }
}

TEST_F(LocalTest, AnUnreadableCheckoutFails) {
  std::string dir = root_ + "/broken";
  std::filesystem::create_directories(dir + "/.git");  // a .git folder git cannot read
  auto got = Git{}.Local(ctx_, Ref{.Kind = Kind::Directory, .Dir = dir});
  ASSERT_FALSE(got.ok());
  // A .git entry that git cannot use makes the read fail, where a folder with none is merely
  // labelled. Only the start of the message is compared, since git's own words follow.
  EXPECT_EQ(got.error().Message().rfind("reading the checkout at " + dir + ": git -C " + dir + " rev-parse", 0), 0u)
      << got.error().Message();
}

TEST_F(GitFixture, OutputReportsGitsOwnErrorAndDiesWithTheContext) {
  std::string dir = repo("r");
  auto bad = Git{}.Output(ctx_, dir, {"rev-parse", "--verify", "nope"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "git -C " + dir + " rev-parse --verify nope: fatal: Needed a single revision");

  // The same status would succeed in this checkout under a live context, so the failure comes from
  // the cancelled one.
  auto [ctx, cancel] = WithCancel(ctx_);
  cancel();
  auto gone = Git{}.Output(ctx, dir, {"status"});
  ASSERT_FALSE(gone.ok());

  // Run replaces how git is started. Output hands it the folder and arguments as they came,
  // without a -C of its own, and returns its result: x and y give x|y. The fixture's git() relies
  // on the same hook.
  Git fake{.Run = [](const Context&, const std::string& d, const std::vector<std::string>& args) {
    return zolva::Result<std::string>(d + "|" + args.front());
  }};
  EXPECT_EQ(*fake.Output(ctx_, "x", {"y"}), "x|y");
}

}  // namespace
}  // namespace zolva::develop
