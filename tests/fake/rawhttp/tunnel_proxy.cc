/*
 * Takes one CONNECT per connection, records its head, and then refuses it, fails it on purpose or
 * joins the client to a loopback port. serve() does this in order: head, record, chosen failure,
 * dial, relay. The counters are atomic and heads_ is kept under mu_, as connections may be served
 * while the test reads them.
 */
#include "fake/rawhttp/tunnel_proxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "fake/rawhttp/relay.h"

namespace zolva::fake {

namespace {

constexpr size_t kMaxConnectHead = 64 << 10;

}  // namespace

TunnelProxy::TunnelProxy(Failures failures) : failures_(failures) {
  acceptor_.start([this](int fd, int) { serve(fd); });
}

bool TunnelProxy::fails(int nth) const {
  // `nth` counts from 1, so a failOnly of 0 matches none. The check for failEvery > 0 also keeps
  // the modulo from dividing by zero.
  return failures_.failAll || (failures_.failEvery > 0 && nth % failures_.failEvery == 0) || nth == failures_.failOnly;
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
  // The count goes up only for a CONNECT, so other requests do not shift which one fails.
  if (head.starts_with("CONNECT ") && fails(++connects_)) {
    ++failed_;
    SendAll(fd, "HTTP/1.1 " + std::to_string(failures_.status) +
                    " Upstream Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  constexpr std::string_view kConnect = "CONNECT 127.0.0.1:";
  const int port = head.starts_with(kConnect) ? std::atoi(head.c_str() + kConnect.size()) : 0;
  const int target = port > 0 ? DialLoopback(port) : -1;
  if (target < 0) {
    SendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // Bytes the client sent right behind its head are already in `got`, where Relay would not see
  // them, so they go to the target first.
  if (SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n") &&
      (got.size() == end + 4 || SendAll(target, std::string_view(got).substr(end + 4))))
    Relay(fd, target);
  ::close(target);
}

}  // namespace zolva::fake
