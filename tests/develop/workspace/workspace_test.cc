/*
 * Checks how a local folder is planned and packed for a session: which files, git data and
 * submodule folders go into the tar, and when a delta can replace it. Each workspace test builds a
 * repository or folder on disk, resolves it to a Ref, plans a Workspace from that, and compares
 * its sync line and warnings with the names read back from the archive. Planning comes first and
 * writing later, so a file may vanish in between. The last test covers the wording helpers for
 * sizes, subfolders and checkouts without touching git.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/gotext.h"
#include "develop/session/git_fixture.h"
#include "develop/session/phrases.h"
#include "develop/workspace/workspace.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "skills/artifact/ustar.h"

namespace zolva::develop {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces a file that is already there.
void write(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Entry names in archive order. A read error ends the list just as the end of the archive does, so
// a damaged tar shows up as missing names in the caller's comparison.
std::vector<std::string> names(const std::string& tar) {
  std::vector<std::string> out;
  skills::ustar::Reader r(tar);
  skills::ustar::Entry e;
  while (true) {
    auto more = r.Next(&e);
    if (!more.ok() || !*more) break;
    out.push_back(e.header.name);
  }
  return out;
}

class WorkspaceTest : public testing::GitFixture {
 protected:
  // On failure the test is marked failed but gets the unresolved ref back, so the caller carries
  // on and its own assertions add detail.
  Ref local(const std::string& dir) {
    Ref ref;
    ref.Kind = Kind::Directory;
    ref.Dir = dir;
    auto r = Git{}.Local(ctx_, ref);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error().Message());
    return r ? *r : ref;
  }
  // Gathers the pieces WriteTar hands to its sink into one string. The sink reports success each
  // time, so an error here comes from the workspace itself.
  std::string tar(Workspace& ws, localtree::Stats* stats = nullptr) {
    std::string out;
    localtree::Stats s;
    Status st = ws.WriteTar(ctx_, [&](std::string_view b) {
      out.append(b);
      return OkStatus();
    }, s);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().Message());
    if (stats) *stats = s;
    return out;
  }
};

TEST_F(WorkspaceTest, CheckoutTopCarriesHistoryAndSubmoduleAsEmptyDirectory) {
  std::string dir = repo("top", 1);
  write(dir + "/a.txt", "a\n");
  std::string sha = gotext::TrimSpace(git(dir, {"rev-parse", "HEAD"}));
  // Mode 160000 marks a gitlink. Writing it straight into the index registers a submodule without
  // cloning one, and the checkout's own HEAD serves as the commit it names.
  git(dir, {"update-index", "--add", "--cacheinfo", "160000," + sha + ",lib"});
  // A registered submodule: its .git points at its git directory under the
  // checkout's .git/modules, which carries its history.
  fs::create_directories(dir + "/lib/inner");
  write(dir + "/lib/.git", "gitdir: ../.git/modules/lib\n");
  write(dir + "/lib/inner/x", "not sent\n");
  // Left untracked and not ignored on purpose: such a file is still uploaded, and that is what the
  // warning is about.
  write(dir + "/.env", "TOKEN=1\n");
  write(dir + "/.git/hooks/pre-commit", "#!/bin/sh\n");
  git(dir, {"add", "a.txt"});
  git(dir, {"commit", "-q", "-m", "files"});

  auto ws = PlanWorkspace(ctx_, Git{}, local(dir));
  ASSERT_TRUE(ws.ok()) << ws.error().Message();
  // The count of 3 agrees with the work tree entries in the archive: .env, a.txt and the lib
  // gitlink. The file inside lib is neither counted nor sent.
  EXPECT_EQ(ws->Describe(), "Syncing " + dir +
                                " into the session (git: 3 tracked and untracked files; with history; 1 submodule, "
                                "sent as an empty directory) \u2026");
  EXPECT_EQ(ExposedWarnings(*ws), std::vector<std::string>{"uploading .env, which git does not ignore"});
  std::vector<std::string> got = names(tar(*ws));
  ASSERT_GE(got.size(), 4u);
  // The work tree comes before the git directory, so from index 3 on the names must all lie under
  // .git/.
  EXPECT_EQ((std::vector<std::string>(got.begin(), got.begin() + 4)),
            (std::vector<std::string>{".env", "a.txt", "lib/", ".git/"}));
  for (size_t i = 3; i < got.size(); i++) EXPECT_TRUE(gotext::HasPrefix(got[i], ".git/")) << got[i];
  // The checkout's config and hooks stay behind although the history travels, both the hook file
  // and the folder's own entry.
  for (const char* left : {".git/config", ".git/hooks/", ".git/hooks/pre-commit"}) {
    EXPECT_EQ(std::count(got.begin(), got.end(), left), 0) << left;
  }
  EXPECT_NE(std::count(got.begin(), got.end(), ".git/HEAD"), 0);
}

// The whole tree carries every gitlink folder as the delta would: an
// embedded repository with its files and git directory, a folder of plain
// files as those files, and a registered submodule or an empty folder as an
// empty directory; the sync line counts each as it goes.
TEST_F(WorkspaceTest, GitlinkFoldersTravelByWhatTheyHold) {
  std::string dir = repo("links", 1);
  std::string sha = gotext::TrimSpace(git(dir, {"rev-parse", "HEAD"}));
  std::string emb = repo("links/emb", 1);
  write(emb + "/e", "embedded\n");
  git(emb, {"add", "e"});
  git(emb, {"commit", "-q", "-m", "e"});
  write(emb + "/untracked-inner", "u\n");
  // Adding a folder that is itself a repository records a gitlink, so emb needs no update-index
  // call like the three below.
  git(dir, {"add", "emb"});
  for (const char* link : {"nogit", "sub", "empty"}) {
    git(dir, {"update-index", "--add", "--cacheinfo", "160000," + sha + "," + link});
  }
  write(dir + "/nogit/file", "plain\n");
  write(dir + "/nogit/deep/f2", "deeper\n");
  // A .git file pointing into the parent's modules folder is what makes sub a registered
  // submodule; nogit has files but no .git, and empty has neither.
  write(dir + "/sub/.git", "gitdir: ../.git/modules/sub\n");
  write(dir + "/sub/x", "left home\n");
  fs::create_directories(dir + "/empty");

  auto ws = PlanWorkspace(ctx_, Git{}, local(dir));
  ASSERT_TRUE(ws.ok()) << ws.error().Message();
  EXPECT_NE(ws->Describe().find("; with history; 1 embedded repository, sent whole with its git directory; 1 gitlink "
                                "folder without a git directory, sent as plain files; 2 submodules, sent as empty "
                                "directories) \u2026"),
            std::string::npos)
      << ws->Describe();
  std::map<std::string, std::string> got;
  const std::string archive = tar(*ws);  // the reader keeps a view of it
  skills::ustar::Reader r(archive);
  skills::ustar::Entry e;
  while (*r.Next(&e)) got[e.header.name] = std::string(e.data);
  for (const auto& [name, data] : std::map<std::string, std::string>{{"emb/e", "embedded\n"},
                                                                      {"emb/untracked-inner", "u\n"},
                                                                      {"nogit/file", "plain\n"},
                                                                      {"nogit/deep/f2", "deeper\n"}}) {
    // The placeholder tells an entry that is absent from one that is present but empty.
    EXPECT_EQ(got.count(name) ? got[name] : "(missing)", data) << name;
  }
  for (const char* sent : {"emb/.git/HEAD", "sub/", "empty/"}) EXPECT_EQ(got.count(sent), 1u) << sent;
  // The embedded repository's config is dropped just as the top one's is.
  for (const char* left : {"emb/.git/config", "sub/x", "sub/.git"}) EXPECT_EQ(got.count(left), 0u) << left;
}

TEST_F(WorkspaceTest, SubdirectoryAndLinkedWorktree) {
  std::string dir = repo("main", 1);
  write(dir + "/sub/s.txt", "s\n");
  write(dir + "/sub/gone.txt", "g\n");
  git(dir, {"add", "."});
  git(dir, {"commit", "-q", "-m", "sub"});
  // Planning from a subfolder makes it the root of the upload, so the entry below is s.txt and not
  // sub/s.txt.
  auto ws = PlanWorkspace(ctx_, Git{}, local(dir + "/sub"));
  ASSERT_TRUE(ws.ok()) << ws.error().Message();
  EXPECT_FALSE(ws->HasHistory());
  EXPECT_NE(ws->Describe().find("; a subdirectory, so no history"), std::string::npos);
  sv1::WorkspaceBase base;
  // A base to build on yields a reason for sending everything; with no base there is nothing to
  // explain and the reason stays empty.
  EXPECT_EQ(ws->PlanDelta(ctx_, &base).reason, "the directory carries no history");
  EXPECT_EQ(ws->PlanDelta(ctx_, nullptr).reason, "");
  fs::remove(dir + "/sub/gone.txt");  // listed, then deleted: left out
  EXPECT_EQ(names(tar(*ws)), std::vector<std::string>{"s.txt"});

  // A linked worktree has a .git file naming a directory outside it, so the folder alone could not
  // carry its history, and planning refuses it.
  git(dir, {"worktree", "add", "-q", root_ + "/linked"});
  auto linked = PlanWorkspace(ctx_, Git{}, local(root_ + "/linked"));
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().Message(),
            "the checkout's .git is a pointer to a git directory elsewhere (a linked worktree or submodule); sync "
            "from the main checkout, or pass a repository URL");
}

TEST_F(WorkspaceTest, PlanDelta) {
  std::string dir = repo("d", 1);
  // The remote is not called origin and its URL ends in .git, while the base names the repository
  // without that ending. The lookup at the end has to match the two.
  git(dir, {"remote", "add", "up", "https://github.com/Owner/Repo.git"});
  auto ws = PlanWorkspace(ctx_, Git{}, local(dir));
  ASSERT_TRUE(ws.ok());
  sv1::WorkspaceBase base;
  base.set_repository("https://github.com/Owner/Repo");
  // A well-formed commit id the repository does not hold. The message shortens it to 12
  // characters.
  base.set_commit(std::string(40, 'a'));
  EXPECT_EQ(ws->PlanDelta(ctx_, &base).reason, "the checkout does not have aaaaaaaaaaaa");
  // With HEAD itself as the base nothing differs, so the delta is valid but counts 0 commits and 0
  // files.
  base.set_commit(gotext::TrimSpace(git(dir, {"rev-parse", "HEAD"})));
  auto planned = ws->PlanDelta(ctx_, &base);
  ASSERT_TRUE(planned.delta.has_value()) << planned.reason;
  EXPECT_EQ(deltaSynced(&base, planned.delta->stats),
            "Synced delta over https://github.com/Owner/Repo@" + Short(base.commit()) + ": 0 commits, 0 files (0 B)");
  // Once a failure is recorded, the same base that planned well a moment ago is turned down, and
  // the reason quotes the failure.
  ws->deltaFailed = "bad pack";
  EXPECT_EQ(ws->PlanDelta(ctx_, &base).reason, "the session could not apply the last delta (bad pack)");
  EXPECT_EQ(ws->remoteFor(ctx_, "https://github.com/Owner/Repo"), "up");
}

TEST_F(WorkspaceTest, PlainFolderGoesWholeButNeverHome) {
  std::string dir = root_ + "/plain";
  write(dir + "/b/id_rsa", "key\n");
  write(dir + "/a.txt", "a\n");
  fs::create_symlink("a.txt", dir + "/l");
  Ref ref = local(dir);
  auto ws = PlanWorkspace(ctx_, Git{}, ref);
  ASSERT_TRUE(ws.ok()) << ws.error().Message();
  EXPECT_EQ(ws->Describe(), "Syncing " + dir + " into the session (not a git checkout: sending everything) \u2026");
  // Names come sorted, a folder ahead of what it holds, and the symlink travels as an entry of its
  // own.
  EXPECT_EQ(names(tar(*ws)), (std::vector<std::string>{"a.txt", "b/", "b/id_rsa", "l"}));
  EXPECT_EQ(ExposedWarnings(*ws), std::vector<std::string>{"uploading b/id_rsa, which git does not ignore"});

  const char* oldHome = ::getenv("HOME");
  std::string saved = oldHome ? oldHome : "";
  // Both the home folder itself and a folder with the home somewhere below it are refused, since
  // either would upload the whole home.
  for (const std::string& home : {dir, dir + "/b"}) {
    ::setenv("HOME", home.c_str(), 1);
    auto refused = PlanWorkspace(ctx_, Git{}, ref);
    ASSERT_FALSE(refused.ok()) << home;
    EXPECT_EQ(refused.error().Message(), dir + " is your home folder (or holds it); sync a project folder");
  }
  ::setenv("HOME", (dir + "/elsewhere").c_str(), 1);
  // The home now lies beside b and not inside it, so the subfolder may be synced. HOME need not
  // exist for this comparison.
  EXPECT_TRUE(PlanWorkspace(ctx_, Git{}, local(dir + "/b")).ok());
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(PhrasesTest, HumanBytesShellSubdirAndCheckoutNote) {
  struct {
    int64_t n;
    const char* want;
  } sizes[] = {{999, "999 B"}, {1000, "1.0 kB"}, {999999, "1000.0 kB"}, {4194304, "4.2 MB"}, {16777216, "16.8 MB"}};
  // The unit is picked before rounding, so 999999 stays in kB and prints as 1000.0 instead of
  // moving up to 1.0 MB. Units are decimal: 4194304 gives 4.2 MB.
  for (const auto& c : sizes) EXPECT_EQ(HumanBytes(c.n), c.want) << c.n;

  for (const char* kept : {"a b/\"q\"'s", "d\u00e9j\u00e0"}) EXPECT_EQ(ShellSubdir(kept), kept);
  // One control character, backslash or invalid UTF-8 byte empties the whole result; the name is
  // not cleaned up and kept. Spaces, quotes and accented letters pass unchanged.
  for (const char* dropped : {"a\tb", "a\\b", "a\xc2\x85", "\xff"}) EXPECT_EQ(ShellSubdir(dropped), "") << dropped;

  // The same ref gains fields step by step, and each step moves the note on to the next wording.
  Ref ref;
  EXPECT_EQ(CheckoutNote(ref), "not a git checkout");
  ref.Toplevel = "/x";
  EXPECT_EQ(CheckoutNote(ref), "checkout with no origin remote");
  ref.Origin = "https://gitlab.com/o/r";
  EXPECT_EQ(CheckoutNote(ref), "checkout with origin https://gitlab.com/o/r, not github.com: no github endpoint");
  ref.Repository = "https://github.com/o/r";
  ref.Revision = "0123456789abcdef0123";
  ref.Remote = "upstream";
  EXPECT_EQ(CheckoutNote(ref), "checkout of https://github.com/o/r (remote upstream) at 0123456789ab");
  // A remote named origin is left out of the note; another name is spelled out.
  ref.Remote = "origin";
  EXPECT_EQ(CheckoutNote(ref), "checkout of https://github.com/o/r at 0123456789ab");
}

}  // namespace
}  // namespace zolva::develop
