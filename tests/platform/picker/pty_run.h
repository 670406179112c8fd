// Runs a picker in a child on a real pseudo-terminal: keys are typed once
// the screen shows a text, and the child reports its result through a pipe.
// ctest runs each test in a process of its own, so nothing of gRPC is
// running when it forks; a child that needs the platform starts its own fake.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zolva::interactive {

inline void readUntil(int master, std::string& screen, const std::string& want) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buf[4096];
  while (screen.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
    struct pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return;
    screen.append(buf, static_cast<size_t>(n));
  }
}

struct PtyRun {
  std::string screen, report;
};

// Runs `body` in a child on a new terminal of `rows` rows and types `keys`
// once the screen shows `waitFor`. The terminal is drained until the child
// ends; a child stuck for ten seconds is killed, so a test fails rather than
// hangs.
inline PtyRun runOnPty(const std::function<std::string()>& body, const std::string& waitFor, const std::string& keys,
                       unsigned short rows = 24) {
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  int master = -1;
  struct winsize ws{rows, 100, 0, 0};
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::close(report[0]);
    std::string result = body();
    [[maybe_unused]] ssize_t n = ::write(report[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(report[1]);
  PtyRun run;
  readUntil(master, run.screen, waitFor);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (char c : keys) {
    [[maybe_unused]] ssize_t n = ::write(master, &c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char buf[4096];
  ssize_t n;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < until) {
    struct pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && (n = ::read(master, buf, sizeof buf)) > 0) run.screen.append(buf, static_cast<size_t>(n));
    reaped = ::waitpid(pid, nullptr, WNOHANG) == pid;
  }
  if (!reaped) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // What the child wrote just before it ended.
  struct pollfd p{master, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0 && (n = ::read(master, buf, sizeof buf)) > 0) run.screen.append(buf, static_cast<size_t>(n));
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) run.report.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  ::close(master);
  return run;
}

}  // namespace zolva::interactive
