// A peer on 127.0.0.1 that fails the way overloaded or wedged servers, and
// the proxies in front of them, fail: in one phase of a call, and then
// never again a word. Over HTTP/2 (plain, or TLS with "h2" by ALPN) it
// sends its settings and answers pings, so that a connection looks alive,
// and then holds the call: it answers nothing, or the call's headers only,
// or half of a gRPC message's prefix, or pings alone, or a message that
// drips a byte at a time; or, as a proxy in front of it, an HTML error
// page. Over HTTP/1.1 it answers a request's head and then nothing, or
// drips the body; a registry's ping ("GET /v2/") is answered whole, as a
// registry would (or, asked, like any other request). Over TLS with a
// certificate the client does not trust it is the peer whose certificate
// fails. What each connection sent is kept, so a test can tell what
// reached it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake/rawhttp/loopback_listener.h"

namespace zolva::fake {

class FailingPeer {
 public:
  enum class Mode {
    kH2Settings,   // settings, then nothing for the call
    kH2Headers,    // the call's headers, then nothing
    kH2HalfFrame,  // headers and 2 of a message's 5 prefix bytes
    kH2Pings,      // settings, then a ping every `every`
    kH2Drip,       // headers, a prefix of 1,000,000 bytes, then a byte every `every`
    kH2ErrorPage,  // a proxy's page: 502, text/html, a header name HTTP/2 refuses, a body
    kH1Head,       // the head of an answer (Content-Length 1000), then nothing
    kH1Drip,       // the head, then a byte of the body every `every`
  };
  struct Options {
    Mode mode = Mode::kH2Settings;
    std::chrono::milliseconds every{1000};
    std::string cert_file{}, key_file{};  // TLS when both are set
    bool headOnlyPing = false;            // the registry's ping too gets the head alone
  };

  explicit FailingPeer(Options options);
  ~FailingPeer();
  FailingPeer(const FailingPeer&) = delete;
  FailingPeer& operator=(const FailingPeer&) = delete;

  int port() const { return acceptor_.port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  int connections() const { return acceptor_.connections(); }
  // The bytes each connection sent (after TLS), in the order accepted.
  std::vector<std::string> received() const;
  // Whether some connection sent `what`.
  bool Saw(const std::string& what) const;

 private:
  struct Conn;
  void serve(int fd, int nth);
  void serveHTTP2(Conn& c);
  void serveHTTP1(Conn& c);

  Options options_;
  void* tls_ = nullptr;  // SSL_CTX
  mutable std::mutex mu_;
  std::map<int, std::string> got_;
  LoopbackAcceptor acceptor_;  // last: its threads use the members above
};

}  // namespace zolva::fake
