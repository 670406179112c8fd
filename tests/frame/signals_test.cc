#include "frame/signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/exithook.h"

namespace zolva::signals {
namespace {

using std::chrono::milliseconds;

struct ChildResult {
  int exitStatus = -1;  // -1 when killed by a signal or timed out
  int signal = 0;       // the signal that ended it, if any
  std::string hooks;    // what the exit hooks wrote
};

// Signals are process-wide, so every scenario runs in a child process that
// plays the entry point: it installs the handler with an exit operation that
// ends the process at once, and reports the exit hooks' order through a pipe.
ChildResult runChild(const std::function<int(const Context& ctx, int hookFd)>& scenario) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto [ctx, cancel] = WithCancel(Context::Background());
    _exit(scenario(ctx, fds[1]));
  }
  close(fds[1]);
  ChildResult result;
  int status = 0;
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(fds[0]);
      ADD_FAILURE() << "child did not end";
      return result;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.hooks.append(buf, n);
  close(fds[0]);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void registerHooks(int fd, const std::string& names) {
  for (char c : names) {
    exithook::Register([fd, c] {
      ssize_t ignored = write(fd, &c, 1);
      (void)ignored;
    });
  }
}

// Installs the handler the way the entry point does.
StopFunc install(const Context& ctx, const CancelFunc& cancel) {
  return InstallSignalHandler(cancel, [](int status) { _exit(status); });
}

// A command that ignores cancellation altogether.
[[noreturn]] void hang() {
  std::this_thread::sleep_for(std::chrono::seconds(30));
  _exit(99);
}

void waitDone(const Context& ctx) {
  if (!ctx.WaitFor(std::chrono::seconds(5))) _exit(98);
}

int scenarioTwoSignals(const Context& parent, int hookFd, int first, int second) {
  auto [ctx, cancel] = WithCancel(parent);
  install(ctx, cancel);
  registerHooks(hookFd, "ABC");
  kill(getpid(), first);
  waitDone(ctx);
  kill(getpid(), second);
  hang();
}

TEST(SignalHandler, TwoInterruptsForceExit130AfterHooksNewestFirst) {
  ChildResult r = runChild([](const Context& ctx, int fd) { return scenarioTwoSignals(ctx, fd, SIGINT, SIGINT); });
  EXPECT_EQ(r.exitStatus, 130);
  EXPECT_EQ(r.hooks, "CBA");
}

TEST(SignalHandler, InterruptThenTerminationKeeps130) {
  ChildResult r = runChild([](const Context& ctx, int fd) { return scenarioTwoSignals(ctx, fd, SIGINT, SIGTERM); });
  EXPECT_EQ(r.exitStatus, 130);
  EXPECT_EQ(r.hooks, "CBA");
}

TEST(SignalHandler, TerminationThenSecondSignalForcesExit143) {
  ChildResult r = runChild([](const Context& ctx, int fd) { return scenarioTwoSignals(ctx, fd, SIGTERM, SIGINT); });
  EXPECT_EQ(r.exitStatus, 143);
  EXPECT_EQ(r.hooks, "CBA");
}

TEST(SignalHandler, IgnoredTerminationForcesExit143AfterGrace) {
  ChildResult r = runChild([](const Context& parent, int fd) -> int {
    auto [ctx, cancel] = WithCancel(parent);
    install(ctx, cancel);
    registerHooks(fd, "XY");
    kill(getpid(), SIGTERM);
    waitDone(ctx);
    hang();
  });
  EXPECT_EQ(r.exitStatus, 143);
  EXPECT_EQ(r.hooks, "YX");
}

TEST(SignalHandler, TerminationObeyedInTimeStillEnds143) {
  ChildResult r = runChild([](const Context& parent, int fd) {
    auto [ctx, cancel] = WithCancel(parent);
    StopFunc stop = install(ctx, cancel);
    registerHooks(fd, "H");
    kill(getpid(), SIGTERM);
    waitDone(ctx);  // the command winds down and returns cleanly
    stop();
    stop();
    return Terminated() ? 143 : 0;  // the entry point's exit decision
  });
  EXPECT_EQ(r.exitStatus, 143);
  EXPECT_EQ(r.hooks, "");  // no forced exit, so the hooks were not run
}

// The entry point's context is cancelled with the interruption as its
// cause, so that what the command was doing reads as interrupted.
TEST(SignalHandler, OneInterruptOnlyCancels) {
  ChildResult r = runChild([](const Context& parent, int) {
    auto [ctx, cancel] = WithCancelCause(parent);
    StopFunc stop = InstallSignalHandler(cancel, [](int status) { _exit(status); });
    kill(getpid(), SIGINT);
    waitDone(ctx);
    std::this_thread::sleep_for(milliseconds(1500));  // no timer after an interrupt
    stop();
    if (ctx.Err() != Interrupted()) return 2;
    return Terminated() ? 1 : 0;
  });
  EXPECT_EQ(r.exitStatus, 0);
}

TEST(SignalHandler, StopRestoresTheDefaultEffect) {
  ChildResult r = runChild([](const Context& parent, int) {
    auto [ctx, cancel] = WithCancel(parent);
    StopFunc stop = install(ctx, cancel);
    stop();
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return ctx.Done() ? 3 : 4;
  });
  EXPECT_EQ(r.signal, SIGTERM);
}

// A hang-up or a quit ends the run at once through the hooks; after an
// interrupt it is the second signal, and the interrupt's status stays.
TEST(SignalHandler, HangupAndQuitForceTheExitThroughTheHooks) {
  struct Case {
    int first, second;
    int status;
  } cases[] = {{SIGHUP, 0, 129}, {SIGQUIT, 0, 131}, {SIGINT, SIGHUP, 130}, {SIGTERM, SIGQUIT, 143}};
  for (const Case& c : cases) {
    ChildResult r = runChild([&c](const Context& parent, int fd) -> int {
      auto [ctx, cancel] = WithCancel(parent);
      install(ctx, cancel);
      registerHooks(fd, "AB");
      kill(getpid(), c.first);
      if (c.second) {
        waitDone(ctx);
        kill(getpid(), c.second);
      }
      hang();
    });
    EXPECT_EQ(r.exitStatus, c.status) << c.first << " " << c.second;
    EXPECT_EQ(r.hooks, "BA") << c.first;
  }
}

// nohup leaves a hang-up ignored; the handler keeps it so.
TEST(SignalHandler, AnIgnoredHangupStaysIgnored) {
  ChildResult r = runChild([](const Context& parent, int fd) -> int {
    signal(SIGHUP, SIG_IGN);
    auto [ctx, cancel] = WithCancel(parent);
    StopFunc stop = install(ctx, cancel);
    registerHooks(fd, "A");
    kill(getpid(), SIGHUP);
    std::this_thread::sleep_for(milliseconds(300));
    stop();
    kill(getpid(), SIGHUP);
    return ctx.Done() ? 3 : 0;
  });
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.hooks, "");
}

TEST(SignalHandler, BlockingHookDelaysTheForcedExitOnlyBriefly) {
  ChildResult r = runChild([](const Context& parent, int fd) -> int {
    auto [ctx, cancel] = WithCancel(parent);
    install(ctx, cancel);
    registerHooks(fd, "A");
    exithook::Register([] { std::this_thread::sleep_for(std::chrono::seconds(30)); });
    kill(getpid(), SIGINT);
    waitDone(ctx);
    kill(getpid(), SIGINT);
    hang();
  });
  // Had the exit waited for the blocked hook, the child would have been
  // killed by the harness; the hook after it never got its turn.
  EXPECT_EQ(r.exitStatus, 130);
  EXPECT_EQ(r.hooks, "");
}

}  // namespace
}  // namespace zolva::signals
