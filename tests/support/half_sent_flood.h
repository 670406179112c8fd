// Connections to a port on 127.0.0.1 that each send half a request head and
// then wait, as another local account holding a login's callback port
// would: every one the server closes is opened again at once, until the
// flood ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <thread>
#include <vector>

namespace zolva::testing {

class HalfSentFlood {
 public:
  HalfSentFlood(int port, size_t count) : port_(port) {
    conns_.resize(count);
    for (Conn& c : conns_) open(c);
    thread_ = std::thread([this] { run(); });
  }
  ~HalfSentFlood() {
    stop_ = true;
    thread_.join();
    for (const Conn& c : conns_)
      if (c.fd >= 0) ::close(c.fd);
  }
  HalfSentFlood(const HalfSentFlood&) = delete;
  HalfSentFlood& operator=(const HalfSentFlood&) = delete;

  // How many connections have sent their half head so far.
  size_t sent() const { return sent_; }
  // How many the server closed and the flood opened again.
  size_t reopened() const { return reopened_; }

 private:
  struct Conn {
    int fd = -1;
    bool sent = false;
  };

  void open(Conn& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    c.sent = false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    (void)::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }

  void reopen(Conn& c) {
    ::close(c.fd);
    open(c);
    ++reopened_;
  }

  void run() {
    constexpr std::string_view kHalf = "GET /callback?state=flood HTTP/1.1\r\nHost: localhost\r\n";
    std::vector<pollfd> fds(conns_.size());
    while (!stop_) {
      for (size_t i = 0; i < conns_.size(); ++i) fds[i] = {conns_[i].fd, short(conns_[i].sent ? POLLIN : POLLOUT), 0};
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t i = 0; i < conns_.size(); ++i) {
        Conn& c = conns_[i];
        const short got = fds[i].revents;
        if (got == 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || (got & (POLLERR | POLLHUP))) {
          reopen(c);
        } else if (!c.sent && (got & POLLOUT)) {
          c.sent = ::send(c.fd, kHalf.data(), kHalf.size(), MSG_NOSIGNAL) > 0;
          if (c.sent) ++sent_;
          else reopen(c);
        } else if (got & POLLIN) {
          // Closed, or answered: either way the server let it go.
          reopen(c);
        }
      }
    }
  }

  int port_;
  std::vector<Conn> conns_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0}, reopened_{0};
  std::thread thread_;
};

}  // namespace zolva::testing
