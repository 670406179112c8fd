// An HTTP proxy on 127.0.0.1 that works: it answers a CONNECT to a port of
// 127.0.0.1 with 200 and relays the bytes both ways until either side
// closes, so a client reaches a real fake server through it. Any other
// request, or a CONNECT elsewhere, is answered 403. The heads received are
// kept whole. It may fail chosen CONNECTs as a proxy whose own connect
// upstream failed does (a 502, 503 or 504, the connection closed): every
// `failEvery`th, only the `failOnly`th, or all of them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fake/rawhttp/loopback_listener.h"

namespace zolva::fake {

class TunnelProxy {
 public:
  struct Failures {
    int failEvery = 0;  // 50: the 50th, 100th … CONNECT fails; 0: none
    int failOnly = 0;   // 100: the 100th alone fails; 0: none
    bool failAll = false;
    int status = 503;
  };
  TunnelProxy() : TunnelProxy(Failures{}) {}
  explicit TunnelProxy(Failures failures);
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(acceptor_.port()); }
  std::vector<std::string> heads() const;
  // CONNECTs received, and those failed.
  int connects() const { return connects_; }
  int failed() const { return failed_; }

 private:
  void serve(int fd);
  bool fails(int nth) const;

  Failures failures_;
  std::atomic<int> connects_{0}, failed_{0};

  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  LoopbackAcceptor acceptor_;  // last: its threads use the members above
};

}  // namespace zolva::fake
