/*
 * Checks the rules for running package managers: which PATH entries are kept, where a project's
 * boundary lies, and that a program inside it is refused. The path rules are tested with a fake
 * resolver or temporary folders, for POSIX and Windows alike. The last tests start real shells
 * through Run and check that no child outlives the call, that cancelling ends it early and that
 * failures come back as errors.
 */
#include "libraries/lockfile/sandbox.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace zolva::jsexec {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zolva-sandbox-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Stands in for resolving links: one path fails, one leads into the project and the others resolve
// to themselves.
Result<std::string> fakeResolve(const std::string& p) {
  if (p.find("missing") != std::string::npos) return NewError("no such directory");
  if (p == "/opt/link-into-project") return std::string("/home/u/proj/tools");
  return p;
}

TEST(Sandbox, PathPruningOnBothSystems) {
  const std::vector<commandBoundary> posix{{"/home/u/proj", "/home/u/proj"}};
  // The project's own folder, the relative dot, the path that fails to resolve and the link that
  // leads into the project are dropped. Path is a different variable on POSIX, so it passes
  // untouched.
  auto got = sanitizePathEntries({"HOME=/home/u", "PATH=/home/u/proj/node_modules/.bin:.:/missing:/usr/bin:"
                                  "/opt/link-into-project:/bin", "Path=/home/u/proj"},
                                 posix, OS::kPosix, fakeResolve);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<std::string>{"HOME=/home/u", "PATH=/usr/bin:/bin", "Path=/home/u/proj"}));

  const std::vector<commandBoundary> win{{"C:/Users/u/proj", "C:/Users/u/proj"}};
  // On Windows the variable Path counts too, and folders compare without regard to case or slash
  // direction.
  auto w = sanitizePathEntries({"Path=c:\\users\\U\\Proj\\bin;C:\\Windows;relative", "PATH=C:\\Tools"}, win,
                               OS::kWindows, fakeResolve);
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_EQ(*w, (std::vector<std::string>{"Path=C:\\Windows", "PATH=C:\\Tools"}));

  auto none = sanitizePathEntries({"PATH=.:/home/u/proj/bin"}, posix, OS::kPosix, fakeResolve);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "PATH has no trusted absolute directories");
  EXPECT_FALSE(pathWithinRoot("/home/u/project2", "/home/u/proj", OS::kPosix));
  EXPECT_TRUE(pathWithinRoot("/home/u/proj/../proj/x", "/home/u/proj", OS::kPosix));
}

TEST(Sandbox, BoundaryRootStopsAtMarkersAndHome) {
  TempDir t;
  fs::create_directories(t.path / "home/repo/a/b");
  fs::create_directories(t.path / "home/repo/.git");
  fs::create_directories(t.path / "home/plain/x");
  fs::create_directories(t.path / "home/.git");
  fs::create_directories(t.path / "jj/sub");
  fs::create_directories(t.path / "jj/.jj");
  fs::create_directories(t.path / "gitfile/d");
  std::ofstream(t.path / "gitfile/.git") << "gitdir: elsewhere\n";
  const std::string home = (t.path / "home").string();
  // The nearest folder above with a marker wins. plain/x has none below home, and the .git in home
  // itself does not count, so the starting folder is returned. A .git file serves as well as a
  // folder.
  EXPECT_EQ(*boundaryRoot((t.path / "home/repo/a/b").string(), home), (t.path / "home/repo").string());
  EXPECT_EQ(*boundaryRoot((t.path / "home/plain/x").string(), home), (t.path / "home/plain/x").string());
  EXPECT_EQ(*boundaryRoot(home, home), home);
  EXPECT_EQ(*boundaryRoot((t.path / "jj/sub").string(), home), (t.path / "jj").string());
  EXPECT_EQ(*boundaryRoot((t.path / "gitfile/d").string(), home), (t.path / "gitfile").string());
}

TEST(Sandbox, ProjectLocalPackageManagerIsRefused) {
  TempDir t;
  fs::create_directories(t.path / ".git");
  fs::create_directories(t.path / "node_modules/.bin");
  auto boundaries = CommandBoundaries(t.path.string(), {});
  ASSERT_TRUE(boundaries.ok());
  // No pnpm file was created, so the refusal rests on the path alone.
  Status st = CheckExecutableOutsideProject((t.path / "node_modules/.bin/pnpm").string(), *boundaries);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("refuse to execute project-local package manager"), std::string::npos);
  EXPECT_TRUE(CheckExecutableOutsideProject("/bin/sh", *boundaries).ok());
}

// Looks through /proc for a command line with both texts. Entries without a readable cmdline give
// empty text and do not match.
bool sleeperRunning(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream cmd(entry.path() / "cmdline");
    std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (text.find(marker) != std::string::npos && text.find("sleep") != std::string::npos) return true;
  }
  return false;
}

TEST(Sandbox, RunLeavesNoProcessBehind) {
  // A distinctive sleep length marks the processes of this test.
  const std::string marker = "300.0" + std::to_string(::getpid() % 1000);
  // One sleeper moves to a session of its own, out of reach of a signal to the shell's process
  // group. The other stays behind in the background, and both would outlive the shell by five
  // minutes.
  Command cmd{"/bin/sh", {"-c", "setsid sleep " + marker + " & sleep " + marker + " & echo started"}, "/", {"PATH=/usr/bin:/bin"}};
  auto got = jsexec::Run(Context::Background(), cmd);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Stdout, "started\n");
  EXPECT_FALSE(sleeperRunning(marker));
}

TEST(Sandbox, CancelEndsTheTreeAndFailuresAreErrors) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The init-capture is needed because C++17 does not let a lambda capture a structured binding by
  // name.
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c();
  });
  auto start = std::chrono::steady_clock::now();
  auto got = jsexec::Run(ctx, Command{"/bin/sh", {"-c", "sleep 30"}, "/", {"PATH=/usr/bin:/bin"}});
  // Joined ahead of the checks, as destroying a joinable thread ends the program.
  canceller.join();
  EXPECT_FALSE(got.ok());
  // The sleep lasts 30 seconds, so ending within 10 shows that the cancel after 200 ms took
  // effect.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  auto failed = jsexec::Run(Context::Background(), Command{"/bin/sh", {"-c", "echo oops >&2; exit 3"}, "/", {}});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Message().find("exit status 3: oops"), std::string::npos);
  EXPECT_FALSE(jsexec::Run(Context::Background(), Command{"sh", {}, "/", {}}).ok());  // never looked up
}

}  // namespace
}  // namespace zolva::jsexec
