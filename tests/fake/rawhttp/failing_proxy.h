// An HTTP proxy on 127.0.0.1 that fails the way corporate proxies fail a
// client: it reads a request's head (a CONNECT, or any other) and answers
// 407 with its HTML sign-in page, 403 with its policy page, 502 as a proxy
// that cannot reach the target; or accepts and never answers; or answers
// CONNECT with 200 and then says nothing through the tunnel, drips a byte
// of it every `every`, or resets it. Or it is no HTTP proxy at all, as a port
// written for another one is: it resets or closes the connection, or
// answers in another protocol. It never connects anywhere: nothing past it is
// reached. What each connection sent is kept, so a test can tell whether a
// client came through it and with what.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake/rawhttp/loopback_listener.h"

namespace zolva::fake {

class FailingProxy {
 public:
  enum class Mode {
    k407,            // Proxy Authentication Required, Proxy-Authenticate, an HTML page
    k403,            // Forbidden, an HTML page
    k502,            // Bad Gateway, an HTML page
    kSilent,         // reads the head, never answers
    kTunnelSilent,   // 200 Connection established, then nothing
    kTunnelDrip,     // 200, then a byte every `every`
    kTunnelReset,    // 200, then a reset (a target past it, or the proxy, that drops the tunnel)
    kReset,          // resets the connection as soon as it is accepted
    kClose,          // reads the head, then closes the connection
    kSSH,            // an SSH server: greets first ("SSH-2.0-…"), answers no HTTP
    kBinary,         // reads the head, answers a binary line (a SOCKS server's refusal)
    kGreeting,       // reads the head, answers a mail server's greeting and keeps the connection open
  };

  explicit FailingProxy(Mode mode, std::chrono::milliseconds every = std::chrono::milliseconds(500));
  ~FailingProxy();
  FailingProxy(const FailingProxy&) = delete;
  FailingProxy& operator=(const FailingProxy&) = delete;

  int port() const { return acceptor_.port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  int connections() const { return acceptor_.connections(); }
  // The request lines of the heads received ("CONNECT 127.0.0.1:9 HTTP/1.1").
  std::vector<std::string> requests() const;
  // Whether some request head held `what`.
  bool Saw(const std::string& what) const;
  // The request heads received, whole.
  std::vector<std::string> heads() const;

 private:
  void serve(int fd);

  Mode mode_;
  std::chrono::milliseconds every_;
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  LoopbackAcceptor acceptor_;  // last: its threads use the members above
};

}  // namespace zolva::fake
