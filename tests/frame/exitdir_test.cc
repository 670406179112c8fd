#include "frame/exitdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/exithook.h"

namespace zolva::exitdir {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class ExitDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("EXIT_DIR")) old_ = v;
    std::string tmpl = ::testing::TempDir() + "exitdir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (old_) {
      setenv("EXIT_DIR", old_->c_str(), 1);
    } else {
      unsetenv("EXIT_DIR");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  // Gives the watcher time to notice (or to wrongly notice) a change.
  static bool cancelledSoon(const Context& ctx) { return ctx.WaitFor(std::chrono::seconds(5)); }
  static bool stillRunning(const Context& ctx) { return !ctx.WaitFor(milliseconds(300)); }

  fs::path dir_;
  std::optional<std::string> old_;
};

TEST_F(ExitDirTest, UnsetOrEmptyLeavesTheContextAlone) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) {
      setenv("EXIT_DIR", value, 1);
    } else {
      unsetenv("EXIT_DIR");
    }
    auto [parent, cancel] = WithCancel(Context::Background());
    Context ctx = Aware(parent);
    EXPECT_TRUE(stillRunning(ctx));
    cancel();
    EXPECT_TRUE(ctx.Done());
  }
}

TEST_F(ExitDirTest, NonEmptyDirectoryCancelsAtOnce) {
  touch(dir_ / "already");
  setenv("EXIT_DIR", dir_.c_str(), 1);
  EXPECT_TRUE(cancelledSoon(Aware(Context::Background())));
}

TEST_F(ExitDirTest, CreationCancelsWithOrWithoutTrailingSlash) {
  for (const std::string& value : {dir_.string(), dir_.string() + "/"}) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    setenv("EXIT_DIR", value.c_str(), 1);
    Context ctx = Aware(Context::Background());
    EXPECT_TRUE(stillRunning(ctx)) << value;
    touch(dir_ / "stop");
    EXPECT_TRUE(cancelledSoon(ctx)) << value;
  }
}

TEST_F(ExitDirTest, OtherChangesAreIgnoredAndRenamesIntoItCount) {
  fs::path outside = dir_.string() + "-outside";
  touch(outside);
  setenv("EXIT_DIR", dir_.c_str(), 1);
  Context ctx = Aware(Context::Background());
  EXPECT_TRUE(stillRunning(ctx));
  chmod(dir_.c_str(), 0750);  // an attribute change of the directory itself
  EXPECT_TRUE(stillRunning(ctx));
  fs::rename(outside, dir_ / "moved-in");  // how atomic writers create files
  EXPECT_TRUE(cancelledSoon(ctx));
}

TEST_F(ExitDirTest, ParentCancellationReachesTheDerivedContext) {
  setenv("EXIT_DIR", dir_.c_str(), 1);
  auto [parent, cancel] = WithCancel(Context::Background());
  Context ctx = Aware(parent);
  EXPECT_TRUE(stillRunning(ctx));
  cancel();
  EXPECT_TRUE(ctx.Done());
  // The watcher has ended with the context: a later entry changes nothing.
  touch(dir_ / "late");
}

struct Death {
  int status = -1;
  std::string err;
  std::string hooks;
};

// A watcher that cannot work ends the process: run it in a child.
Death watchInChild(const std::string& exitDir) {
  int errPipe[2], hookPipe[2];
  if (pipe(errPipe) != 0 || pipe(hookPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    close(errPipe[0]);
    close(hookPipe[0]);
    int fd = hookPipe[1];
    exithook::Register([fd] {
      ssize_t ignored = write(fd, "restored", 8);
      (void)ignored;
    });
    setenv("EXIT_DIR", exitDir.c_str(), 1);
    Context ctx = Aware(Context::Background());
    ctx.WaitFor(std::chrono::seconds(5));
    _exit(ctx.Done() ? 0 : 1);
  }
  close(errPipe[1]);
  close(hookPipe[1]);
  Death d;
  char buf[256];
  for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) d.err.append(buf, n);
  for (ssize_t n; (n = read(hookPipe[0], buf, sizeof buf)) > 0;) d.hooks.append(buf, n);
  close(errPipe[0]);
  close(hookPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  d.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return d;
}

TEST_F(ExitDirTest, UnwatchableDirectoryEndsWithStatus2AfterTheExitHooks) {
  Death missing = watchInChild((dir_ / "missing").string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "failed to add exit dir to watcher: no such file or directory\n");
  EXPECT_EQ(missing.hooks, "restored");

  touch(dir_ / "file");
  Death notDir = watchInChild((dir_ / "file").string());
  EXPECT_EQ(notDir.status, 2);
  EXPECT_EQ(notDir.err, "failed to add exit dir to watcher: not a directory\n");
  EXPECT_EQ(notDir.hooks, "restored");
}

}  // namespace
}  // namespace zolva::exitdir
