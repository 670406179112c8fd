#include "fake/rawhttp/flaky_front.h"

#include <poll.h>
#include <sys/types.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "fake/rawhttp/loopback_listener.h"
#include "fake/rawhttp/relay.h"

namespace zolva::fake {

FlakyFront::FlakyFront(Options options)
    : options_(std::move(options)),
      opensAt_(std::chrono::steady_clock::now() + options_.opensAfter),
      random_(options_.seed) {
  // Bound, not yet listened on: the kernel refuses every connection to it.
  listener_ = BindLoopback(&port_);
  // One that opens at once listens before the test's first connection, so
  // a loaded machine slow to start the thread refuses none.
  if (options_.opensAfter <= std::chrono::milliseconds(0)) ::listen(listener_, SOMAXCONN);
  thread_ = std::thread([this] { acceptLoop(); });
}

FlakyFront::~FlakyFront() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
  {
    std::lock_guard<std::mutex> held(mu_);
    for (int fd : fds_)
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

void FlakyFront::acceptLoop() {
  if (options_.opensAfter > std::chrono::milliseconds(0)) {
    while (!stopping_ && std::chrono::steady_clock::now() < opensAt_)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::listen(listener_, SOMAXCONN);
  }
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int nth = ++accepted_;
    if (dead()) ++deadResets_;
    if (options_.closeEach || (options_.resetEvery > 0 && nth % options_.resetEvery == 0) || dead()) {
      ++dropped_;
      if (!options_.closeEach) {
        const linger hard{1, 0};  // a reset (RST), not an orderly close
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(fd);
      continue;
    }
    std::lock_guard<std::mutex> held(mu_);
    fds_.push_back(fd);
    workers_.emplace_back([this, fd, nth] { serve(fd, nth); });
  }
}

void FlakyFront::serve(int fd, int) {
  const int upstream = DialLoopback(options_.upstreamPort);
  if (upstream < 0) return;
  bool reset = false;
  if (options_.faultyPaths.empty() && options_.resetPercent == 0 && options_.diesAfter == 0 &&
      options_.keptMax.count() == 0) {
    Relay(fd, upstream);
  } else {
    reset = relayRequests(fd, upstream);
  }
  ::close(upstream);
  // The client learns at once that the server closed.
  if (!reset) ::shutdown(fd, SHUT_RDWR);
}

void FlakyFront::reset(int fd) {
  std::lock_guard<std::mutex> held(mu_);
  for (int& kept : fds_) {
    if (kept != fd) continue;
    const linger hard{1, 0};  // a reset (RST), not an orderly close
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    kept = -1;
  }
}

FlakyFront::Fate FlakyFront::fateOf(std::string_view chunk) {
  // A request's head starts with its line: a method, its target, a version.
  const size_t method = chunk.find(' ');
  if (method == std::string_view::npos || method == 0) return Fate::kPass;
  for (char c : chunk.substr(0, method))
    if (c < 'A' || c > 'Z') return Fate::kPass;
  const size_t target = chunk.find(' ', method + 1);
  if (target == std::string_view::npos || chunk.substr(target + 1, 7) != "HTTP/1.") return Fate::kPass;
  if (dead()) {
    ++deadResets_;
    return Fate::kReset;
  }
  const std::string_view path = chunk.substr(method + 1, target - method - 1);
  for (const std::string& faulty : options_.faultyPaths) {
    if (path.find(faulty) == std::string_view::npos) continue;
    const int nth = ++faulted_;
    if (options_.faultTimes == 0 || nth <= options_.faultTimes)
      return options_.pathFault == PathFault::kReset ? Fate::kReset : Fate::kSilent;
    return passOn();
  }
  if (options_.resetPercent > 0) {
    std::lock_guard<std::mutex> held(mu_);
    if (static_cast<int>(random_() % 100) < options_.resetPercent) {
      ++randomResets_;
      return Fate::kReset;
    }
  }
  return passOn();
}

FlakyFront::Fate FlakyFront::passOn() {
  ++passed_;
  return Fate::kPass;
}

std::chrono::milliseconds FlakyFront::keptFor() {
  std::lock_guard<std::mutex> held(mu_);
  const auto span = options_.keptMax - options_.keptMin;
  return options_.keptMin + std::chrono::milliseconds(random_() % (span.count() + 1));
}

bool FlakyFront::relayRequests(int client, int upstream) {
  char chunk[16384];
  // When the connection is forgotten, once an answer went back on it.
  std::optional<std::chrono::steady_clock::time_point> forgottenAt;
  while (!stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(p, 2, 100) < 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      const std::string_view got(chunk, static_cast<size_t>(n));
      if (i == 0 && forgottenAt && std::chrono::steady_clock::now() >= *forgottenAt) {
        // Closed unread, with no answer at all.
        ++unread_;
        return false;
      }
      if (i == 1 && options_.keptMax.count() > 0) forgottenAt = std::chrono::steady_clock::now() + keptFor();
      if (i == 0) {
        const Fate fate = fateOf(got);
        if (fate == Fate::kReset) {
          // The moment the request came, with no answer.
          reset(client);
          return true;
        }
        if (fate == Fate::kSilent) {
          // Held open and never answered, until the front goes.
          while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return false;
        }
      }
      if (!SendAll(p[1 - i].fd, got)) return false;
    }
  }
  return false;
}

}  // namespace zolva::fake
