#include "develop/attach/guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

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

namespace {

// The write end of the live JobStops' pipe, read by the handler.
std::atomic<int> stopFd{-1};
struct sigaction previousTstp;

void onStop(int) {
  int fd = stopFd.load();
  if (fd < 0) return;
  int saved = errno;
  (void)!::write(fd, "z", 1);
  errno = saved;
}

bool openPipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
}

void installStopHandler() {
  struct sigaction sa = {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
}

}  // namespace

JobStops::JobStops(std::function<void()> stopping, std::function<void()> continued)
    : stopping_(std::move(stopping)), continued_(std::move(continued)) {
  struct sigaction now = {};
  if (sigaction(SIGTSTP, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) return;
  if (!openPipe(pipe_) || !openPipe(quit_)) return;
  int none = -1;
  if (!stopFd.compare_exchange_strong(none, pipe_[1])) return;  // another run's watcher is live
  previousTstp = now;
  installStopHandler();
  installed_ = true;
  t_ = std::thread([this] { guarded([this] { loop(); }); });
}

JobStops::~JobStops() {
  if (installed_) {
    sigaction(SIGTSTP, &previousTstp, nullptr);
    stopFd.store(-1);
    (void)!::write(quit_[1], "q", 1);
    t_.join();
  }
  for (int f : {pipe_[0], pipe_[1], quit_[0], quit_[1]})
    if (f >= 0) ::close(f);
}

void JobStops::loop() {
  // The stop below is taken by this thread itself, so it must not block it
  // (a thread it was started from may have).
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  for (;;) {
    pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {quit_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return;
    char b[16];
    if (::read(pipe_[0], b, sizeof b) <= 0) continue;
    stopping_();
    // The default action stops the whole process here, the usual way (a
    // process group no shell controls ignores it); the call returns once
    // the process is continued. The signal goes to this thread, not the
    // process: a process-wide one may be taken by another thread only after
    // the handler below is back, which runs the handler and never stops.
    signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    if (stopFd.load() >= 0) installStopHandler();
    while (::read(pipe_[0], b, sizeof b) > 0) {
    }
    continued_();
  }
}

}  // namespace zolva::develop::attach
