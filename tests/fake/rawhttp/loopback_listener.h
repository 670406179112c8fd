// The listening side every raw fake shares: a socket on 127.0.0.1 at a port
// the kernel picks, and a loop that accepts each connection and serves it on
// a thread of its own.
#pragma once

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zolva::fake {

// An HTTP/2 frame's 9-byte header: the payload's length, the frame's type
// and flags, and its stream.
inline std::string H2FrameHeader(uint32_t length, uint8_t type, uint8_t flags, uint32_t stream) {
  std::string h(9, '\0');
  h[0] = static_cast<char>(length >> 16);
  h[1] = static_cast<char>(length >> 8);
  h[2] = static_cast<char>(length);
  h[3] = static_cast<char>(type);
  h[4] = static_cast<char>(flags);
  h[5] = static_cast<char>((stream >> 24) & 0x7f);
  h[6] = static_cast<char>(stream >> 16);
  h[7] = static_cast<char>(stream >> 8);
  h[8] = static_cast<char>(stream);
  return h;
}

// What each of the `accepted` connections sent, kept by its place in the
// order of acceptance: one that has sent nothing yet gives an empty text.
inline std::vector<std::string> InAcceptedOrder(const std::map<int, std::string>& got, int accepted) {
  std::vector<std::string> out;
  for (int nth = 0; nth < accepted; ++nth) {
    auto it = got.find(nth);
    out.push_back(it == got.end() ? std::string() : it->second);
  }
  return out;
}

// A socket bound to a loopback port of the kernel's choosing and not yet
// listened on: connections to the port are refused while it is so. Its
// port goes to *port.
inline int BindLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// The same socket, listening; its port goes to *port.
inline int ListenOnLoopback(int* port) {
  const int fd = BindLoopback(port);
  // As deep as a server's: a client that opens a hundred connections at
  // once must not wait for a dropped one to be tried again.
  ::listen(fd, SOMAXCONN);
  return fd;
}

// Listens from construction; start() begins accepting, and serves each
// connection with its descriptor and its place in the order of acceptance
// (0 for the first). The descriptors belong to the acceptor: stop() shuts every one down (so a
// serve that waits on it returns), joins the serving threads and closes
// them.
class LoopbackAcceptor {
 public:
  using Serve = std::function<void(int fd, int nth)>;

  LoopbackAcceptor() { listener_ = ListenOnLoopback(&port_); }
  ~LoopbackAcceptor() { stop(); }
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  void start(Serve serve) {
    serve_ = std::move(serve);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  void stop() {
    if (stopping_.exchange(true)) return;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    {
      std::lock_guard<std::mutex> held(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
  }

  // Ends a served connection with a reset (RST), as a peer that drops it
  // does, rather than the orderly close stop() makes.
  void Reset(int fd) {
    std::lock_guard<std::mutex> held(mu_);
    auto it = std::find(fds_.begin(), fds_.end(), fd);
    if (it == fds_.end()) return;
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    fds_.erase(it);
  }

  int port() const { return port_; }
  int connections() const { return connections_; }
  bool stopping() const { return stopping_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int nth = connections_++;
      std::lock_guard<std::mutex> held(mu_);
      fds_.push_back(fd);
      workers_.emplace_back([this, fd, nth] { serve_(fd, nth); });
    }
  }

  int listener_ = -1;
  int port_ = 0;
  Serve serve_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
};

}  // namespace zolva::fake
