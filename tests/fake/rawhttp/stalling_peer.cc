#include "fake/rawhttp/stalling_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "fake/rawhttp/loopback_listener.h"

namespace zolva::fake {

StallingPeer::StallingPeer(Mode mode) : mode_(mode) {
  // A client that hangs up before the partial answer is written must not end
  // the test program.
  std::signal(SIGPIPE, SIG_IGN);
  listener_ = ListenOnLoopback(&port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

StallingPeer::~StallingPeer() {
  stopping_ = true;
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard<std::mutex> held(mu_);
    for (const auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
  std::lock_guard<std::mutex> held(mu_);
  for (const auto& c : conns_) ::close(c->fd);
}

std::vector<std::string> StallingPeer::received() const {
  std::lock_guard<std::mutex> held(mu_);
  std::vector<std::string> out;
  for (const auto& c : conns_) out.push_back(c->got);
  return out;
}

void StallingPeer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    std::lock_guard<std::mutex> held(mu_);
    conns_.push_back(c);
    workers_.emplace_back([this, c] { serve(c); });
  }
}

void StallingPeer::serve(std::shared_ptr<Conn> c) {
  size_t served = 0;  // bytes of `got` whose requests were answered
  char buf[4096];
  while (!stopping_) {
    pollfd p{c->fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(c->fd, buf, sizeof buf);
    if (n <= 0) return;
    std::string got;
    {
      std::lock_guard<std::mutex> held(mu_);
      c->got.append(buf, static_cast<size_t>(n));
      got = c->got;
    }
    if (mode_ == Mode::kSilent) continue;
    const size_t end = got.find("\r\n\r\n", served);
    if (end == std::string::npos) continue;
    const std::string line = got.substr(served, got.find("\r\n", served) - served);
    served = end + 4;
    // The registry's ping is answered whole, as a registry would; what
    // follows it comes short.
    if (line.rfind("GET /v2/ ", 0) == 0) {
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
      (void)!::write(c->fd, ok.data(), ok.size());
      continue;
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(kDeclaredLength) + "\r\n\r\n" + kPartialBody;
    (void)!::write(c->fd, answer.data(), answer.size());
    if (mode_ == Mode::kShortBodyClose) {
      ::shutdown(c->fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace zolva::fake
