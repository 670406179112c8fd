// The selector on a real pseudo-terminal: keys typed into the terminal,
// the result and the terminal mode afterwards reported by the child.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/gotext.h"
#include <sys/ioctl.h>

#include "base/exithook.h"
#include "ui/listselector.h"
#include "ui/pager.h"

namespace zolva::ui {
namespace {

struct PtyRun {
  std::string screen;  // what the child drew
  std::string report;  // what it wrote to the report pipe
};

// Reads the master side until `want` appears or two seconds pass.
void readUntil(int master, std::string& screen, const std::string& want) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buf[4096];
  while (screen.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
    struct pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return;
    screen.append(buf, static_cast<size_t>(n));
  }
}

// Starts `body` in a child on a new terminal, then types each step's keys
// once the screen shows the step's text.
using Step = std::pair<std::string, std::string>;
// Between steps the parent may act on the terminal itself (resize it).
using Act = std::function<void(int master)>;

PtyRun runOnPty(std::function<std::string()> body, std::vector<Step> steps, Act act = nullptr, size_t actBefore = 0) {
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  int master = -1;
  struct winsize ws{24, 80, 0, 0};
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::close(report[0]);
    std::string result = body();
    struct termios t;
    ::tcgetattr(0, &t);
    bool cooked = (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG);
    result += cooked ? " cooked" : " raw";
    [[maybe_unused]] ssize_t n = ::write(report[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(report[1]);
  PtyRun run;
  for (size_t i = 0; i < steps.size(); ++i) {
    auto& [waitFor, keys] = steps[i];
    readUntil(master, run.screen, waitFor);
    if (act && i == actBefore) act(master);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (char c : keys) {  // one key per write, as a person types
      [[maybe_unused]] ssize_t n = ::write(master, &c, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  readUntil(master, run.screen, "\x1b[?25h");
  int status = 0;
  ::waitpid(pid, &status, 0);
  char buf[256];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) run.report.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  ::close(master);
  return run;
}

std::string pickSeveral() {
  auto marked = listselector::Strings({"alpha", "beta", "gamma", "delta"}, std::cin, std::cerr);
  if (!marked.ok()) return "error: " + marked.error().Message();
  return gotext::Join(*marked, ",");
}

TEST(PtyTest, FiltersMovesMarksAndRestoresTheTerminal) {
  PtyRun run = runOnPty(pickSeveral, {{"Choose one", "/et"}, {"Filter: et", "\r"}, {"filter: et", " j \r"}});
  EXPECT_EQ(run.report, "beta,delta cooked") << run.screen;
  EXPECT_NE(run.screen.find("✔ Selected items beta, delta."), std::string::npos);
}

// The selector's colours follow the program's one colour decision: the
// 16 colours of TERM=xterm, none under NO_COLOR.
TEST(PtyTest, SelectorColoursFollowTheTerminalsProfile) {
  auto pickUnder = [](bool noColor) {
    return runOnPty(
        [noColor] {
          ::setenv("TERM", "xterm", 1);
          ::unsetenv("COLORTERM");
          if (noColor) ::setenv("NO_COLOR", "1", 1);
          else ::unsetenv("NO_COLOR");
          return pickSeveral();
        },
        {{"Choose one", " \r"}});
  };
  const std::regex sixteen("\x1b\\[(1;)?(3|9)[0-7]m");
  PtyRun xterm = pickUnder(false);
  EXPECT_EQ(xterm.report, "alpha cooked") << xterm.screen;
  EXPECT_TRUE(std::regex_search(xterm.screen, sixteen)) << xterm.screen;
  EXPECT_EQ(xterm.screen.find("38;2;"), std::string::npos) << xterm.screen;
  EXPECT_EQ(xterm.screen.find("38;5;"), std::string::npos) << xterm.screen;

  PtyRun plain = pickUnder(true);
  EXPECT_EQ(plain.report, "alpha cooked") << plain.screen;
  EXPECT_FALSE(std::regex_search(plain.screen, sixteen)) << plain.screen;
  EXPECT_EQ(plain.screen.find("38;"), std::string::npos) << plain.screen;
}

TEST(PtyTest, CtrlCInterruptsAndRestoresTheTerminal) {
  PtyRun run = runOnPty(pickSeveral, {{"Choose one", "j \x03"}});
  EXPECT_EQ(run.report, "error: interrupted cooked") << run.screen;
}

TEST(PtyTest, AForcedExitRestoresTheTerminalThroughTheExitHooks) {
  PtyRun run = runOnPty(
      [] {
        std::thread([] { (void)listselector::Strings({"a", "b"}, std::cin, std::cerr); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        exithook::Run();  // what a second interrupt does before it exits
        return std::string("forced");
      },
      {});
  EXPECT_EQ(run.report, "forced cooked") << run.screen;
}

TEST(PtyTest, PagerRewrapsOnResize) {
  PtyRun run = runOnPty(
      [] {
        Status s = pager::New("Logs", std::string(60, 'x') + "\nend");
        return std::string(s.ok() ? "ok" : s.error().Message());
      },
      {{"Logs", ""}, {std::string(40, 'x') + "\x1b[K", "q"}},
      [](int master) {
        struct winsize ws{24, 40, 0, 0};
        ::ioctl(master, TIOCSWINSZ, &ws);
      },
      1);
  EXPECT_EQ(run.report, "ok cooked");
  EXPECT_NE(run.screen.find(std::string(40, 'x') + "\x1b[K"), std::string::npos);
  EXPECT_NE(run.screen.find("\x1b[?1049l"), std::string::npos);
}

}  // namespace
}  // namespace zolva::ui
