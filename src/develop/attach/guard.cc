#include "develop/attach/guard.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace zolva::develop::attach {

namespace {

constexpr char kReset[] =
    "\x1b[?2026l\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l"
    "\x1b[?1016l\x1b[?1004l\x1b[?2004l\x1b[?1l\x1b[?2031l\x1b[?2048l\x1b>\x1b[>4m\x1b[<99u\x1b[r"
    "\x1b[?1049l\x1b[m\x1b[?25h\r\n";

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Read by the handler: plain values published before `armed`.
struct termios saved;
int savedIn = -1, savedOut = -1;
std::atomic<bool> armed{false};
struct sigaction previous[sizeof(kSignals) / sizeof(kSignals[0])];
std::mutex armMu;
bool installed = false;

void onFatal(int sig) {
  if (armed.exchange(false)) {
    const char* p = kReset;
    size_t left = sizeof(kReset) - 1;
    while (left > 0) {
      ssize_t n = ::write(savedOut, p, left);
      if (n <= 0) break;
      p += n;
      left -= size_t(n);
    }
    ::tcsetattr(savedIn, TCSAFLUSH, &saved);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

std::string_view resetText() { return {kReset, sizeof(kReset) - 1}; }

void armFatalSignals(int in, int out) {
  std::lock_guard<std::mutex> l(armMu);
  if (::tcgetattr(in, &saved) != 0) return;
  savedIn = in;
  savedOut = out;
  if (!installed) {
    struct sigaction sa = {};
    sa.sa_handler = onFatal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) sigaction(kSignals[i], &sa, &previous[i]);
    installed = true;
  }
  armed.store(true);
}

void disarmFatalSignals() {
  std::lock_guard<std::mutex> l(armMu);
  armed.store(false);
  if (installed) {
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) sigaction(kSignals[i], &previous[i], nullptr);
    installed = false;
  }
}

}  // namespace zolva::develop::attach
