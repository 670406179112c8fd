// An upstream on 127.0.0.1 that parses no more of a request than it must:
// it keeps every HTTP/1.1 request head exactly as the bytes came, one per
// head however many a connection carries, so a request smuggled behind
// another shows as a head of its own. Each head gets "200 ok". Over TLS
// (with the tests' CA) it can offer "h2" by ALPN and then speak just
// enough HTTP/2 to answer each request stream with a bare 200.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fake/rawhttp/loopback_listener.h"

namespace zolva::fake {

struct RawUpstreamOptions {
  std::string cert_file, key_file;  // TLS when both are set
  bool h2 = false;                  // with TLS: offer "h2" before "http/1.1"
};

class RawUpstream {
 public:
  explicit RawUpstream(RawUpstreamOptions options = {});
  ~RawUpstream();
  RawUpstream(const RawUpstream&) = delete;
  RawUpstream& operator=(const RawUpstream&) = delete;

  int port() const { return acceptor_.port(); }
  // Connections accepted so far.
  int connections() const { return acceptor_.connections(); }
  // HTTP/1.1 request heads, request line to blank line, and whatever a
  // connection left unfinished when it closed.
  std::vector<std::string> heads() const;
  // The protocol each TLS connection agreed by ALPN ("" when none).
  std::vector<std::string> protocols() const;
  // HTTP/2 request streams answered.
  int h2Requests() const { return h2Requests_; }

 private:
  struct Conn;
  void serve(int fd);
  void serveHTTP1(Conn& c);
  void serveHTTP2(Conn& c);

  RawUpstreamOptions options_;
  void* tls_ = nullptr;  // SSL_CTX
  std::atomic<int> h2Requests_{0};
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::vector<std::string> protocols_;
  LoopbackAcceptor acceptor_;  // last: its threads use the members above
};

}  // namespace zolva::fake
