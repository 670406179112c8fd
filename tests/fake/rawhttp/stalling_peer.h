// A peer on 127.0.0.1 that accepts connections and then stalls: it never
// answers at all, or it answers an HTTP request (but a registry's ping,
// "GET /v2/", answered whole) with a head whose Content-Length promises
// more body than it sends, and then holds the connection open or closes it,
// or drips that body a byte at a time, never idle for long and never done.
// What each connection sent it is kept, so a test can tell the request
// reached it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake/rawhttp/loopback_listener.h"

namespace zolva::fake {

class StallingPeer {
 public:
  enum class Mode {
    kSilent,           // reads, never writes
    kShortBodyStall,   // head and part of the body, then silence
    kShortBodyClose,   // head and part of the body, then the connection ends
    kDrip,             // head, then one byte of the body every 200 ms, never all of it
  };
  static constexpr int kDeclaredLength = 1000;
  static constexpr char kPartialBody[] = "{\"schemaVersion\":";

  explicit StallingPeer(Mode mode = Mode::kSilent);
  ~StallingPeer();
  StallingPeer(const StallingPeer&) = delete;
  StallingPeer& operator=(const StallingPeer&) = delete;

  int port() const { return acceptor_.port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  int connections() const { return acceptor_.connections(); }
  // The bytes each connection sent, in the order they were accepted.
  std::vector<std::string> received() const;

 private:
  void serve(int fd, int nth);

  Mode mode_;
  mutable std::mutex mu_;
  std::map<int, std::string> got_;  // by place in the order of acceptance
  LoopbackAcceptor acceptor_;       // last: its threads use the members above
};

}  // namespace zolva::fake
