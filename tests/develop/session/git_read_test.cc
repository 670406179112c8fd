// The program's own git reads against Debian's git, in checkouts whose
// configuration names programs that record that they ran: none runs, from
// any read; the user's own filter stays the user's; a read that needs no
// repository finds none, whatever folder the program stands in.
#include "checkout/git_read.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "git_fixture.h"

namespace zolva::develop::testing {
namespace {

namespace fs = std::filesystem;
using checkout::GitDrivers;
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
  Result<std::string> read(const std::string& dir, const std::vector<std::string>& args,
                           GitDrivers drivers = GitDrivers::kUsersOwn) {
    auto git = GitRead::InTree(ctx_, dir, args, drivers);
    if (!git.ok()) return git.error();
    std::string out, err;
    subprocess::Streams io;
    io.ctx = &ctx_;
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

TEST_F(GitReadTest, TheUsersOwnFilterStaysOverTheRepositorysForReadsThatNeedIt) {
  std::string dir = tree();
  configure(globalConfig_, "[filter \"z\"]\n\tclean = " + program("users") + "\n");
  configure(dir + "/.git/config", "[filter \"z\"]\n\tclean = " + program("trees") + "\n\trequired = true\n");
  auto status = read(dir, {"status", "--porcelain"});
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_NE(ran().find("users"), std::string::npos) << ran();
  EXPECT_EQ(ran().find("trees"), std::string::npos) << ran();

  // A read for a note starts no filter at all.
  fs::remove(root_ + "/ran.log");
  auto note = read(dir, {"status", "--porcelain"}, GitDrivers::kNone);
  ASSERT_TRUE(note.ok()) << note.error().Message();
  EXPECT_EQ(ran(), "");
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
