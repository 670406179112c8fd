#include "frame/signals.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>

#include "base/exithook.h"

#if defined(_WIN32)
#error "signals: a console control handler feeding SignalQueue belongs here"
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace zolva::signals {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gTerminated{false};

enum class Event { kInterrupt, kTerminate, kHangup, kQuit, kClosed, kTimeout };

#if !defined(_WIN32)

// The write end of the active queue's pipe, read by the async-signal handler.
std::atomic<int> gSignalFd{-1};

constexpr char kInterruptByte = 'I';
constexpr char kTerminateByte = 'T';
constexpr char kHangupByte = 'H';
constexpr char kQuitByte = 'Q';
constexpr char kCloseByte = 'C';

char byteOf(int sig) {
  switch (sig) {
    case SIGTERM: return kTerminateByte;
    case SIGHUP: return kHangupByte;
    case SIGQUIT: return kQuitByte;
    default: return kInterruptByte;
  }
}

extern "C" void onSignal(int sig) {
  int fd = gSignalFd.load();
  if (fd < 0) return;
  int saved = errno;
  char b = byteOf(sig);
  // Non-blocking: when the reader lags, extra signals are dropped, as from a
  // full queue; the first two are what decide the outcome anyway.
  ssize_t ignored = write(fd, &b, 1);
  (void)ignored;
  errno = saved;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT delivered as bytes through a pipe, so
// that the handler task can wait for them (and for a deadline) with poll. A
// hang-up or quit that the process was started ignoring (nohup, a
// background job) stays ignored.
class SignalQueue {
 public:
  static std::shared_ptr<SignalQueue> Subscribe() {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    for (int fd : fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    auto q = std::shared_ptr<SignalQueue>(new SignalQueue(fds[0], fds[1]));
    gSignalFd.store(q->writeFd_);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &q->oldInt_);
    sigaction(SIGTERM, &sa, &q->oldTerm_);
    for (auto& [sig, old] : q->unlessIgnored_) {
      sigaction(sig, nullptr, &old);
      if (old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    }
    return q;
  }

  ~SignalQueue() {
    close(readFd_);
    close(writeFd_);
  }

  // Restores the previous dispositions and wakes the reader with kClosed.
  void Close() {
    std::call_once(closed_, [this] {
      int mine = writeFd_;
      if (gSignalFd.compare_exchange_strong(mine, -1)) {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        for (auto& [sig, old] : unlessIgnored_) sigaction(sig, &old, nullptr);
      }
      ssize_t ignored = write(writeFd_, &kCloseByte, 1);
      (void)ignored;
    });
  }

  // The next notification, or kTimeout once `deadline` has passed.
  Event Next(std::optional<Clock::time_point> deadline) {
    for (;;) {
      int timeoutMs = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return Event::kTimeout;
        timeoutMs = static_cast<int>(left.count());
      }
      pollfd p{readFd_, POLLIN, 0};
      int n = poll(&p, 1, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Event::kClosed;
      if (n == 0) continue;  // re-checks the deadline
      char b = 0;
      ssize_t got = read(readFd_, &b, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || b == kCloseByte) return Event::kClosed;
      switch (b) {
        case kTerminateByte: return Event::kTerminate;
        case kHangupByte: return Event::kHangup;
        case kQuitByte: return Event::kQuit;
        default: return Event::kInterrupt;
      }
    }
  }

 private:
  SignalQueue(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}

  int readFd_;
  int writeFd_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::pair<int, struct sigaction> unlessIgnored_[2] = {{SIGHUP, {}}, {SIGQUIT, {}}};
  std::once_flag closed_;
};

#endif  // !_WIN32

void forcedExit(const ExitFunc& exit, int status) {
  exithook::RunWithin(kHookTimeLimit);
  exit(status);
}

void handle(std::shared_ptr<SignalQueue> queue, CancelCauseFunc cancel, ExitFunc exit) {
  int chosen = 0;
  std::optional<Clock::time_point> graceEnds;
  for (;;) {
    Event ev = queue->Next(graceEnds);
    if (ev == Event::kClosed) break;
    if (ev == Event::kTimeout) {
      forcedExit(exit, 143);
      return;
    }
    if (chosen != 0) {  // a second signal of any kind
      forcedExit(exit, chosen);
      return;
    }
    if (ev == Event::kHangup || ev == Event::kQuit) {
      // The terminal is gone or the user wants out now: no grace, but the
      // exit hooks still hand the terminal back.
      forcedExit(exit, ev == Event::kHangup ? kHangupStatus : kQuitStatus);
      return;
    }
    if (ev == Event::kTerminate) {
      gTerminated.store(true);
      cancel(Interrupted());
      graceEnds = Clock::now() + kTerminationGrace;
      chosen = 143;
    } else {
      cancel(Interrupted());
      chosen = 130;
    }
  }
  // Stopped: no more signals reach us, but a termination's grace timer stays
  // armed, so a main task that hangs after it is still ended.
  queue.reset();
  if (graceEnds) {
    std::this_thread::sleep_until(*graceEnds);
    forcedExit(exit, 143);
  }
}

}  // namespace

StopFunc InstallSignalHandler(CancelCauseFunc cancel, ExitFunc exit) {
  std::shared_ptr<SignalQueue> queue = SignalQueue::Subscribe();
  if (!queue) return [] {};
  std::thread(handle, queue, std::move(cancel), std::move(exit)).detach();
  return [queue] { queue->Close(); };
}

StopFunc InstallSignalHandler(CancelFunc cancel, ExitFunc exit) {
  return InstallSignalHandler([cancel = std::move(cancel)](const Error&) { cancel(); }, std::move(exit));
}

bool Terminated() { return gTerminated.load(); }

}  // namespace zolva::signals
