/*
 * Collects what each connection sends and, by mode, stays silent or answers with less body than it
 * declares. serve() runs once per connection and appends to that connection's entry in got_ under
 * mu_, while received() reads the same map from the test's side. The acceptor must stop before the
 * members go, and serve() watches stopping() so that it can.
 */
#include "fake/rawhttp/stalling_peer.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace zolva::fake {

StallingPeer::StallingPeer(Mode mode) : mode_(mode) {
  // A client that hangs up before the partial answer is written must not end
  // the test program.
  std::signal(SIGPIPE, SIG_IGN);
  acceptor_.start([this](int fd, int nth) { serve(fd, nth); });
}

StallingPeer::~StallingPeer() { acceptor_.stop(); }

std::vector<std::string> StallingPeer::received() const {
  const int accepted = acceptor_.connections();
  std::lock_guard<std::mutex> held(mu_);
  return InAcceptedOrder(got_, accepted);
}

void StallingPeer::serve(int fd, int nth) {
  size_t served = 0;  // bytes of `got` whose requests were answered
  char buf[4096];
  while (!acceptor_.stopping()) {
    pollfd p{fd, POLLIN, 0};
    // The wait is at most 50 ms, so a connection with nothing to read still gets back to the
    // stopping() check.
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    // A copy, so the lock is not held while the answer is written or dripped.
    std::string got;
    {
      std::lock_guard<std::mutex> held(mu_);
      got_[nth].append(buf, static_cast<size_t>(n));
      got = got_[nth];
    }
    if (mode_ == Mode::kSilent) continue;
    const size_t end = got.find("\r\n\r\n", served);
    if (end == std::string::npos) continue;
    // The search starts at `served`, past the requests already answered, so after a ping the line
    // read here is the next request's and not the ping's again.
    const std::string line = got.substr(served, got.find("\r\n", served) - served);
    served = end + 4;
    // The registry's ping is answered whole, as a registry would; what
    // follows it comes short.
    if (line.rfind("GET /v2/ ", 0) == 0) {
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
      (void)!::write(fd, ok.data(), ok.size());
      continue;
    }
    if (mode_ == Mode::kDrip) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(kDeclaredLength) + "\r\n\r\n";
      if (::write(fd, head.data(), head.size()) < 0) return;
      // Stops one byte short of the declared length: at most 999 of 1000 bytes, about 200 seconds
      // at this pace, so the client cannot see a complete body.
      for (int sent = 0; sent < kDeclaredLength - 1 && !acceptor_.stopping(); ++sent) {
        if (::write(fd, " ", 1) < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      return;
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(kDeclaredLength) + "\r\n\r\n" + kPartialBody;
    (void)!::write(fd, answer.data(), answer.size());
    if (mode_ == Mode::kShortBodyClose) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace zolva::fake
