#include "fake/rawhttp/flaky_front.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake/rawhttp/loopback_listener.h"
#include "fake/rawhttp/relay.h"

namespace zolva::fake {

FlakyFront::FlakyFront(Options options)
    : options_(options), opensAt_(std::chrono::steady_clock::now() + options.opensAfter) {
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
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
  for (int fd : fds_) ::close(fd);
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
    if (options_.closeEach || (options_.resetEvery > 0 && nth % options_.resetEvery == 0)) {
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
  Relay(fd, upstream);
  ::close(upstream);
  // The client learns at once that the server closed.
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace zolva::fake
