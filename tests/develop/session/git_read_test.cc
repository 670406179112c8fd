// The program's own git reads against Debian's git, in checkouts whose
// configuration names programs that record that they ran: none runs, from
// any read, and no filter driver of the user's own either; a read that
// needs no repository finds none, whatever folder the program stands in.
#include "checkout/git_read.h"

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
using checkout::GitRead;

class GitReadTest : public GitFixture {
 protected:
  // A program that appends its name to ran.log and passes its input on.
  std::string program(const std::string& name) {
    std::string path = root_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\necho " << name << " >> " << root_ << "/ran.log\ncat\n";
    fs::permissions(path, fs::perms(0755));
    return path;
  }
  std::string ran() {
    std::ifstream in(root_ + "/ran.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A checkout with a committed file, its index made stale, as a tree
  // unpacked from an archive: a status hashes every file again.
  std::string tree() {
    std::string dir = repo("tree", 0);
    std::ofstream(dir + "/a.txt") << "a\n";
    std::ofstream(dir + "/.gitattributes") << "* filter=z\n";
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "one"});
    for (const char* f : {"/a.txt", "/.gitattributes"})
      fs::last_write_time(dir + f, fs::file_time_type::clock::now() + std::chrono::hours(2));
    return dir;
  }
  static void configure(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
  }
  // A read under a context that ends in 30 s, so that one the program lets
  // hang fails its test instead of holding it.
  Result<std::string> read(const std::string& dir, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit = {}) {
    auto [bounded, cancel] = WithTimeout(ctx_, std::chrono::seconds(30));
    auto git = GitRead::InTree(bounded, dir, args);
    if (!git.ok()) return git.error();
    if (limit.count() > 0) git->AnswerWithin(limit);
    std::string out, err;
    subprocess::Streams io;
    io.ctx = &bounded;
    io.captureOut = &out;
    io.captureErr = &err;
    ZOLVA_ASSIGN_OR_RETURN(int status, git->Run(io));
    if (status != 0) return Errorf("exit status {}: {}", status, err);
    return out;
  }
};

TEST_F(GitReadTest, NoReadOfATreeRunsWhatItsConfigurationNames) {
  std::string dir = tree();
  fs::create_directories(dir + "/hooks");
  for (const char* hook : {"post-index-change", "reference-transaction"})
    fs::copy_file(program("hook"), dir + "/hooks/" + hook);
  configure(dir + "/.git/config",
            "[filter \"z\"]\n\tclean = " + program("clean") + "\n\tsmudge = " + program("smudge") +
                "\n\tprocess = " + program("process") + "\n\trequired = true\n"
                "[core]\n\thooksPath = " + dir + "/hooks\n\tfsmonitor = " + program("fsmonitor") +
                "\n\taskPass = " + program("askpass") + "\n\tpager = " + program("pager") +
                "\n[credential]\n\thelper = !" + program("credential") +
                "\n[url \"ext::" + program("ext") + " \"]\n\tinsteadOf = https://example.test/\n"
                "[protocol \"ext\"]\n\tallow = always\n"
                // A partial clone fetches a missing object from its promisor remote.
                "[remote \"origin\"]\n\turl = https://example.test/r\n\tpromisor = true\n"
                "[extensions]\n\tpartialClone = origin\n");
  const std::vector<std::vector<std::string>> reads = {
      {"status", "--porcelain"},
      {"ls-files", "-z", "-t", "--others", "--exclude-standard", "--modified", "--deleted"},
      {"diff", "--name-only", "HEAD"},
      {"ls-files", "-z", "--stage"},
      {"log", "--format=%H", "-1"},
      {"cat-file", "-e", "0123456789012345678901234567890123456789"},
      {"ls-remote", "https://example.test/r", "HEAD"},
  };
  for (const auto& args : reads) {
    SCOPED_TRACE(args.front());
    (void)read(dir, args);
    EXPECT_EQ(ran(), "");
  }
  EXPECT_FALSE(fs::exists(dir + "/.git/index.lock"));
  // The same tree runs them for git used plainly.
  ASSERT_NE(::system(("cd '" + dir + "' && git status --porcelain >/dev/null 2>&1").c_str()), -1);
  EXPECT_NE(ran().find("process"), std::string::npos) << ran();
}

// A driver of the user's (git-lfs, say) may read the repository's own
// configuration for programs to start: none runs for the program's reads.
TEST_F(GitReadTest, NoReadStartsTheUsersOwnDriverEither) {
  std::string dir = tree();
  configure(globalConfig_, "[filter \"z\"]\n\tclean = " + program("users") + "\n\tprocess = " + program("userp") + "\n");
  configure(dir + "/.git/config", "[filter \"z\"]\n\tclean = " + program("trees") + "\n\trequired = true\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status", "--porcelain"},
        std::vector<std::string>{"ls-files", "-z", "-t", "--others", "--exclude-standard", "--modified", "--deleted"}}) {
    auto listed = read(dir, args);
    ASSERT_TRUE(listed.ok()) << listed.error().Message();
  }
  EXPECT_EQ(ran(), "");
}

// A configuration that includes a FIFO holds every git read of the tree;
// the program's first reads end at their answer limit, naming the tree.
TEST_F(GitReadTest, AReadThatNeverAnswersEndsAtItsLimit) {
  std::string dir = tree();
  ASSERT_EQ(::mkfifo((dir + "/.git/held").c_str(), 0600), 0);
  configure(dir + "/.git/config", "[include]\n\tpath = held\n");
  const auto started = std::chrono::steady_clock::now();
  auto top = read(dir, {"rev-parse", "--show-toplevel"});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().Message(), "no answer from git in " + dir + " for 10 s (a file it reads there, such as an "
                                   "include of its configuration, may be a FIFO or a device)");
  EXPECT_GE(took, checkout::kAnswerLimit);
  // A read that starts the filter lister ends the same way.
  auto status = read(dir, {"status", "--porcelain"});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().Message().find("no answer from git in " + dir), std::string::npos)
      << status.error().Message();
}

// The reads that walk the working tree by its ignore rules (develop's
// listings of a workspace, a status) open the .gitignore of every folder
// git does not ignore: a FIFO there is refused by name, not waited on,
// however the read names the tree. One in a folder git ignores, which git
// never opens, stops nothing, and nor does the null device as the excludes
// file, which git reads as empty.
TEST_F(GitReadTest, AListingRefusesASpecialIgnoreFileItWouldOpenByName) {
  std::string dir = tree();
  fs::create_directories(dir + "/src/deep");
  fs::create_directories(dir + "/build/out");
  std::ofstream(dir + "/.gitignore") << "build/\n";
  ASSERT_EQ(::mkfifo((dir + "/build/out/.gitignore").c_str(), 0600), 0);
  configure(globalConfig_, "[core]\n\texcludesFile = /dev/null\n");
  const std::vector<std::vector<std::string>> listings = {
      {"ls-files", "-z", "--others", "--exclude-standard"},
      {"ls-files", "-z", "-t", "--others", "--exclude-standard", "--modified", "--deleted"},
      {"--git-dir=.git", "--work-tree=.", "ls-files", "-z", "--cached", "--others", "--exclude-standard"},
      {"status", "--porcelain"},
  };
  for (const auto& args : listings) {
    SCOPED_TRACE(args.front());
    auto listed = read(dir, args);
    ASSERT_TRUE(listed.ok()) << listed.error().Message();
    EXPECT_NE(listed->find(".gitignore"), std::string::npos) << *listed;
  }
  ASSERT_EQ(::mkfifo((dir + "/src/deep/.gitignore").c_str(), 0600), 0);
  for (const auto& args : listings) {
    SCOPED_TRACE(args.front());
    auto listed = read(dir, args);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().Message(), "src/deep/.gitignore is a FIFO, not a regular file: git reads it for the "
                                        "checkout's ignore rules and would wait on it for ever; make it a regular "
                                        "file or remove it");
  }
}

// An index that is a FIFO, which git would wait on for ever, is named: a
// listing by the ignore rules refuses it before git starts, and any other
// read of the index names it once it has waited its limit. A read held by
// something else (here an include of its configuration, a FIFO) ends at
// its limit, which it names, with no word of an index it did not find.
TEST_F(GitReadTest, AReadHeldByItsIndexNamesItAndAnyOtherEndsAtItsLimit) {
  std::string dir = repo("held");
  fs::remove(dir + "/.git/index");
  ASSERT_EQ(::mkfifo((dir + "/.git/index").c_str(), 0600), 0);
  const std::string named = dir + "/.git/index is a FIFO, not a regular file: git reads it as the repository's index "
                                  "and would wait on it for ever; remove it, and `git reset` builds it again from "
                                  "the commit checked out";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"ls-files", "-z", "--others", "--exclude-standard"}, {"status", "--porcelain"}, {"ls-files", "-z"}}) {
    SCOPED_TRACE(args.front());
    const auto started = std::chrono::steady_clock::now();
    auto listed = read(dir, args, std::chrono::seconds(1));
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().Message(), named);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }

  std::string other = repo("held-config");
  ASSERT_EQ(::mkfifo((root_ + "/include-fifo").c_str(), 0600), 0);
  configure(other + "/.git/config", "[include]\n\tpath = " + root_ + "/include-fifo\n");
  auto held = read(other, {"ls-files", "-z"}, std::chrono::seconds(1));
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().Message(), "no answer from git in " + other +
                                        " for 1 s (a file it reads there, such as an include of its configuration, "
                                        "may be a FIFO or a device)");
}

TEST_F(GitReadTest, ADriverThatCannotBeNamedOnGitsCommandLineRefusesTheRead) {
  std::string dir = tree();
  configure(dir + "/.git/config", "[filter \"a=b\"]\n\tclean = " + program("clean") + "\n");
  auto status = read(dir, {"status", "--porcelain"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), "the git configuration of " + dir +
                                          " names a filter driver \"a=b\" that cannot be turned off");
  // A read that starts no filter goes on.
  EXPECT_TRUE(read(dir, {"rev-parse", "HEAD"}).ok());
  EXPECT_EQ(ran(), "");
}

TEST_F(GitReadTest, AReadOutsideFindsNoRepositoryWhereverTheProgramStands) {
  std::string dir = repo("here");
  git(dir, {"config", "zolva.mark", "tree"});
  std::string was = fs::current_path().string();
  fs::current_path(dir);
  auto git = GitRead::Outside({"config", "--get", "zolva.mark"});
  ASSERT_TRUE(git.ok()) << git.error().Message();
  subprocess::Streams io;
  io.ctx = &ctx_;
  std::string out;
  io.captureOut = &out;
  auto status = git->Run(io);
  fs::current_path(was);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 1) << out;
}

TEST_F(GitReadTest, TheTransportsOutsideAreTheProgramsNarrowedByTheUsers) {
  ::unsetenv("GIT_ALLOW_PROTOCOL");
  EXPECT_EQ(checkout::OutsideTransports(), "https:http:ssh:git:file");
  ::setenv("GIT_ALLOW_PROTOCOL", "file:ext:fd", 1);
  EXPECT_EQ(checkout::OutsideTransports(), "file");
  ::setenv("GIT_ALLOW_PROTOCOL", "", 1);
  EXPECT_EQ(checkout::OutsideTransports(), "");
  ::unsetenv("GIT_ALLOW_PROTOCOL");
}

}  // namespace
}  // namespace zolva::develop::testing
