#include "fake/rawhttp/tunnel_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace zolva::fake {

namespace {

constexpr size_t kMaxConnectHead = 64 << 10;

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A connection to 127.0.0.1:port; -1 when refused.
int dialLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Relays both ways until either side ends (or the acceptor shuts the
// client's side down).
void relay(int client, int target) {
  char chunk[16384];
  for (;;) {
    pollfd p[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    if (::poll(p, 2, 1000) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0 || !sendAll(p[1 - i].fd, std::string_view(chunk, static_cast<size_t>(n)))) return;
    }
  }
}

}  // namespace

TunnelProxy::TunnelProxy() {
  acceptor_.start([this](int fd, int) { serve(fd); });
}

TunnelProxy::~TunnelProxy() { acceptor_.stop(); }

std::vector<std::string> TunnelProxy::heads() const {
  std::lock_guard<std::mutex> held(mu_);
  return heads_;
}

void TunnelProxy::serve(int fd) {
  std::string got;
  char chunk[4096];
  size_t end;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0 || got.size() > kMaxConnectHead) return;
    got.append(chunk, static_cast<size_t>(n));
  }
  const std::string head = got.substr(0, end + 4);
  {
    std::lock_guard<std::mutex> held(mu_);
    heads_.push_back(head);
  }
  constexpr std::string_view kConnect = "CONNECT 127.0.0.1:";
  const int port = head.starts_with(kConnect) ? std::atoi(head.c_str() + kConnect.size()) : 0;
  const int target = port > 0 ? dialLoopback(port) : -1;
  if (target < 0) {
    sendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n") &&
      (got.size() == end + 4 || sendAll(target, std::string_view(got).substr(end + 4))))
    relay(fd, target);
  ::close(target);
}

}  // namespace zolva::fake
