#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "ui/terminal.h"

namespace zolva::ui::term {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

std::optional<Size> GetSize(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return Size{ws.ws_col, ws.ws_row};
}

struct RawMode::Saved {
  struct termios attrs;
};

RawMode::RawMode(int fd, std::unique_ptr<Saved> saved) : fd_(fd), saved_(std::move(saved)) {}

Result<std::unique_ptr<RawMode>> RawMode::Enter(int fd) {
  auto saved = std::make_unique<Saved>();
  if (::tcgetattr(fd, &saved->attrs) != 0) return Errorf("reading terminal mode: {}", std::strerror(errno));
  struct termios raw = saved->attrs;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return Errorf("setting raw terminal mode: {}", std::strerror(errno));
  return std::unique_ptr<RawMode>(new RawMode(fd, std::move(saved)));
}

RawMode::~RawMode() { Restore(); }

void RawMode::Restore() {
  std::lock_guard<std::mutex> lock(mu_);
  if (restored_) return;
  restored_ = true;
  ::tcsetattr(fd_, TCSANOW, &saved_->attrs);
}

void RawMode::RestoreDiscarding() {
  std::lock_guard<std::mutex> lock(mu_);
  if (restored_) {
    ::tcflush(fd_, TCIFLUSH);
    return;
  }
  restored_ = true;
  ::tcsetattr(fd_, TCSAFLUSH, &saved_->attrs);
}

namespace {

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// One process-wide resize pipe; the handler only writes a byte to it.
int resizeFds[2] = {-1, -1};
std::mutex resizeMu;
int resizeUsers = 0;
struct sigaction previousWinch;

void onWinch(int) {
  int saved = errno;
  char b = 0;
  [[maybe_unused]] ssize_t n = ::write(resizeFds[1], &b, 1);
  errno = saved;
}

void drainFd(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

WakePipe::WakePipe() {
  if (::pipe(fds_) == 0) {
    setNonBlocking(fds_[0]);
    setNonBlocking(fds_[1]);
  }
}

WakePipe::~WakePipe() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void WakePipe::Wake() {
  char b = 0;
  [[maybe_unused]] ssize_t n = ::write(fds_[1], &b, 1);
}

void WakePipe::Drain() { drainFd(fds_[0]); }

ResizeWatch::ResizeWatch() {
  std::lock_guard<std::mutex> lock(resizeMu);
  if (resizeUsers++ > 0) return;
  if (resizeFds[0] < 0 && ::pipe(resizeFds) == 0) {
    setNonBlocking(resizeFds[0]);
    setNonBlocking(resizeFds[1]);
  }
  struct sigaction sa {};
  sa.sa_handler = onWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &sa, &previousWinch);
}

ResizeWatch::~ResizeWatch() {
  std::lock_guard<std::mutex> lock(resizeMu);
  if (--resizeUsers > 0) return;
  ::sigaction(SIGWINCH, &previousWinch, nullptr);
}

int ResizeWatch::ReadFd() const { return resizeFds[0]; }
void ResizeWatch::Drain() { drainFd(resizeFds[0]); }

bool WaitReadable(const int* fds, bool* ready, int count, int timeoutMs) {
  struct pollfd pfds[8];
  for (int i = 0; i < count; ++i) {
    pfds[i].fd = fds[i];
    pfds[i].events = POLLIN;
    pfds[i].revents = 0;
    ready[i] = false;
  }
  int n = ::poll(pfds, static_cast<nfds_t>(count), timeoutMs);
  if (n < 0) return errno == EINTR;
  for (int i = 0; i < count; ++i) ready[i] = fds[i] >= 0 && (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return true;
}

long ReadSome(int fd, char* buf, unsigned long size) {
  while (true) {
    ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace zolva::ui::term
