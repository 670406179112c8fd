// The git facts of test checkouts: remotes, push and base remotes, the base
// hint, the identity, and a repository's HEAD reached without the network.
#include <gtest/gtest.h>

#include <fstream>

#include "develop/session/git.h"
#include "git_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

// Adding a remote only writes configuration and contacts nothing, so invented addresses work, and
// no ref under refs/remotes appears until a test writes one.
class GitFactsTest : public testing::GitFixture {
 protected:
  void addRemote(const std::string& dir, const std::string& name, const std::string& url) {
    git(dir, {"remote", "add", name, url});
  }
};

TEST_F(GitFactsTest, GitHubRemotesPutOriginFirstAndSkipOtherHosts) {
  std::string dir = repo("r");
  addRemote(dir, "fork", "git@github.com:me/App.git");
  addRemote(dir, "gitlab", "https://gitlab.example/team/app");
  addRemote(dir, "origin", "https://github.com/acme/app");
  addRemote(dir, "mirror", "https://GitHub.com/acme/app.git");
  auto remotes = Git{}.GitHubRemotes(ctx_, dir);
  ASSERT_EQ(remotes.size(), 3u);
  EXPECT_EQ(remotes[0].Name, "origin");
  EXPECT_EQ(remotes[1].Name, "fork");
  EXPECT_EQ(remotes[1].Repository, "https://github.com/me/App");
  EXPECT_EQ(remotes[2].Name, "mirror");

  // Remotes are grouped by normalized repository, in order of first appearance. mirror differs
  // from origin in host case and the .git ending, yet both normalize to acme/app, so three remotes
  // give two groups.
  auto groups = Repositories(remotes);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].Repository, "https://github.com/acme/app");
  EXPECT_EQ(groups[0].Remotes, (std::vector<std::string>{"origin", "mirror"}));
  EXPECT_EQ(groups[1].Remotes, (std::vector<std::string>{"fork"}));

  EXPECT_TRUE(Git{}.GitHubRemotes(ctx_, root_).empty());  // outside a checkout
}

TEST_F(GitFactsTest, BaseRemotePrecedence) {
  struct Case {
    std::vector<std::string> remotes;  // names, each on its own GitHub repository
    std::string marked;                // the one with gh-resolved=base
    std::string want;                  // empty: none
  };
  // Read together, the rows rank a remote named upstream above the marked one, and both the marked
  // one and a remote named github above origin. fork alone counts only when it is marked;
  // otherwise there is no base remote.
  const Case cases[] = {
      {{"origin", "upstream", "third"}, "third", "upstream"},
      {{"origin", "third"}, "third", "third"},
      {{"origin", "github"}, "", "github"},
      {{"origin", "fork"}, "", "origin"},
      {{"fork"}, "", ""},
      {{"fork"}, "fork", "fork"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string dir = repo("base" + std::to_string(n++));
    for (const auto& name : c.remotes) addRemote(dir, name, "https://github.com/" + name + "/app");
    // Without the check, an unmarked row would write the key remote..gh-resolved, which belongs to
    // none of its remotes.
    if (!c.marked.empty()) git(dir, {"config", "remote." + c.marked + ".gh-resolved", "base"});
    auto got = Git{}.BaseRemote(ctx_, dir);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << got->Name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.want;
      EXPECT_EQ(got->Name, c.want);
      EXPECT_EQ(got->Repository, "https://github.com/" + c.want + "/app");
    }
  }
}

TEST_F(GitFactsTest, PushRemoteFollowsTheBranchAndDetachedHead) {
  std::string dir = repo("push", 2);
  addRemote(dir, "origin", "https://github.com/acme/app");
  addRemote(dir, "fork", "https://github.com/me/app");
  git(dir, {"remote", "set-url", "--push", "fork", "git@github.com:me/app-push.git"});
  // The branch is called main because the fixture's global configuration sets init.defaultBranch;
  // under another name this setting would not apply.
  git(dir, {"config", "branch.main.pushRemote", "fork"});
  auto onBranch = Git{}.PushRemote(ctx_, dir);
  ASSERT_TRUE(onBranch.has_value());
  EXPECT_EQ(onBranch->Name, "fork");
  EXPECT_EQ(onBranch->Repository, "https://github.com/me/app-push");

  git(dir, {"checkout", "-q", "--detach", "HEAD~1"});
  auto detached = Git{}.PushRemote(ctx_, dir);  // the branch's setting no longer applies
  ASSERT_TRUE(detached.has_value());
  EXPECT_EQ(detached->Name, "origin");

  // HEAD is still detached, so this default decides. Git accepts an address here in place of a
  // remote's name; the result then has an empty Name and carries just the normalized Repository.
  git(dir, {"config", "remote.pushDefault", "git@github.com:other/place.git"});
  auto byURL = Git{}.PushRemote(ctx_, dir);
  ASSERT_TRUE(byURL.has_value());
  EXPECT_EQ(byURL->Name, "");
  EXPECT_EQ(byURL->Repository, "https://github.com/other/place");

  // Replaces the value set above. A push target off GitHub gives no value, and origin is not used
  // in its place.
  git(dir, {"config", "remote.pushDefault", "https://gitlab.example/x/y"});
  EXPECT_FALSE(Git{}.PushRemote(ctx_, dir).has_value());
}

TEST_F(GitFactsTest, UseRemote) {
  std::string dir = repo("use");
  addRemote(dir, "upstream", "git@github.com:acme/app.git");
  addRemote(dir, "lab", "https://gitlab.example/team/app");
  auto local = Git{}.Local(ctx_, Ref{.Kind = Kind::Directory, .Dir = dir});
  ASSERT_TRUE(local.ok());
  auto used = Git{}.UseRemote(ctx_, *local, "upstream");
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(used->Repository, "https://github.com/acme/app");
  EXPECT_EQ(used->Remote, "upstream");

  const std::pair<std::string, std::string> refusals[] = {
      {"nope", "the checkout at " + dir + " has no remote \"nope\""},
      {"lab", "remote \"lab\" is https://gitlab.example/team/app, not on github.com"},
  };
  for (const auto& [name, err] : refusals) {
    auto got = Git{}.UseRemote(ctx_, *local, name);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), err);
  }
  // This Ref never went through Local, so its Toplevel is empty, and the message names Dir.
  auto outside = Git{}.UseRemote(ctx_, Ref{.Kind = Kind::Directory, .Dir = "/x"}, "origin");
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().Message(), "/x is not a git checkout, so it has no remote \"origin\"");
}

TEST_F(GitFactsTest, BaseHintIs64CommitsEndingInTheMergeBase) {
  std::string dir = repo("hint", 1);
  std::string mergeBase = git(dir, {"rev-parse", "HEAD"});
  // update-ref writes the tracking refs directly, with no fetch. main stays at c0, the sole commit
  // so far, which makes c0 the merge base.
  git(dir, {"update-ref", "refs/remotes/origin/main", mergeBase});
  for (int i = 0; i < 70; i++) git(dir, {"commit", "-q", "--allow-empty", "-m", "f" + std::to_string(i)});
  git(dir, {"update-ref", "refs/remotes/origin/feature", "HEAD"});
  git(dir, {"commit", "-q", "--allow-empty", "-m", "local only"});
  addRemote(dir, "origin", "https://github.com/acme/app");

  auto hint = BaseHint(Git{}, ctx_, dir, "origin", "https://github.com/acme/app");
  ASSERT_TRUE(hint.has_value());
  ASSERT_EQ(hint->remotes_size(), 1);
  const auto& r = hint->remotes(0);
  EXPECT_EQ(r.repository(), "https://github.com/acme/app");
  // The remote has 71 commits, c0 and f0 to f69, and the hint holds the newest 63 and then the
  // merge base. HEAD~1 is f69 and HEAD~63 is f7, so f0 to f6 are left out and c0 takes the last
  // place.
  ASSERT_EQ(r.commits_size(), 64);
  EXPECT_EQ(r.commits(0), git(dir, {"rev-parse", "HEAD~1"}));  // the local commit is not on the remote
  EXPECT_EQ(r.commits(62), git(dir, {"rev-parse", "HEAD~63"}));
  EXPECT_EQ(r.commits(63), mergeBase);
  EXPECT_EQ(Git{}.DefaultMergeBase(ctx_, dir, "origin"), mergeBase);

  // There is no hint when the remote's repository is not the one asked for, or when the remote's
  // name is empty. An unknown remote gives an empty merge base, not an error.
  EXPECT_FALSE(BaseHint(Git{}, ctx_, dir, "origin", "https://github.com/acme/other").has_value());
  EXPECT_FALSE(BaseHint(Git{}, ctx_, dir, "", "https://github.com/acme/app").has_value());
  EXPECT_EQ(Git{}.DefaultMergeBase(ctx_, dir, "nothere"), "");
}

TEST_F(GitFactsTest, RemoteHeadReachesARewrittenURLWithoutTheNetwork) {
  std::string src = repo("src", 2);
  std::string bare = root_ + "/bare.git";
  git("", {"clone", "-q", "--bare", src, bare});
  // Opened for appending, since truncating would drop the fixture's init section. Git rewrites the
  // address before it picks a transport, so the https address is read from the bare clone on disk.
  std::ofstream(globalConfig_, std::ios::app) << "[url \"file://" << bare << "\"]\n\tinsteadOf = https://github.com/acme/app\n";
  auto head = Git{}.RemoteHead(ctx_, "https://github.com/acme/app");
  ASSERT_TRUE(head.ok()) << head.error().Message();
  EXPECT_EQ(*head, git(src, {"rev-parse", "HEAD"}));

  std::string empty = root_ + "/empty.git";
  // With no commit there is no HEAD to list: ls-remote succeeds and prints nothing, and RemoteHead
  // has to report that as an error.
  git("", {"init", "-q", "--bare", empty});
  auto none = Git{}.RemoteHead(ctx_, empty);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "resolving HEAD of " + empty + ": ls-remote returned nothing");
  auto missing = Git{}.RemoteHead(ctx_, root_ + "/missing.git");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("resolving HEAD of " + root_ + "/missing.git: git ls-remote", 0), 0u);
}

TEST_F(GitFactsTest, IdentityKeepsOnlyValuesThePlaneAccepts) {
  // The fixture exports GIT_AUTHOR_NAME and GIT_AUTHOR_EMAIL, yet no identity is found: those
  // variables do not count as one.
  EXPECT_FALSE(Identity(Git{}, ctx_, "").has_value());
  git("", {"config", "--global", "user.name", "Ada Lovelace"});
  std::string dir = repo("id");
  // The name is in the global file and the email in the checkout's, so the result draws on both.
  // Refusing the email empties that field and keeps the name.
  git(dir, {"config", "user.email", "Ada <ada@example.com>"});
  auto id = Identity(Git{}, ctx_, dir);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->name(), "Ada Lovelace");
  EXPECT_EQ(id->email(), "");  // angle brackets are refused
  git(dir, {"config", "user.email", "ada@example.com"});
  EXPECT_EQ(Identity(Git{}, ctx_, dir)->email(), "ada@example.com");
  EXPECT_EQ(Identity(Git{}, ctx_, "")->email(), "");  // the global settings alone
}

}  // namespace
}  // namespace zolva::develop
