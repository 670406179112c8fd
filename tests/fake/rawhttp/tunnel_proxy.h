// An HTTP proxy on 127.0.0.1 that works: it answers a CONNECT to a port of
// 127.0.0.1 with 200 and relays the bytes both ways until either side
// closes, so a client reaches a real fake server through it. Any other
// request, or a CONNECT elsewhere, is answered 403. The heads received are
// kept whole.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fake/rawhttp/loopback_listener.h"

namespace zolva::fake {

class TunnelProxy {
 public:
  TunnelProxy();
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(acceptor_.port()); }
  std::vector<std::string> heads() const;

 private:
  void serve(int fd);

  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  LoopbackAcceptor acceptor_;  // last: its threads use the members above
};

}  // namespace zolva::fake
