// A peer on 127.0.0.1 that accepts connections and then stalls: it never
// answers at all, or it answers an HTTP request (but a registry's ping,
// "GET /v2/", answered whole) with a head whose Content-Length promises
// more body than it sends, and then holds the connection open or closes it. What each connection sent it is kept, so a
// test can tell the request reached it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zolva::fake {

class StallingPeer {
 public:
  enum class Mode {
    kSilent,           // reads, never writes
    kShortBodyStall,   // head and part of the body, then silence
    kShortBodyClose,   // head and part of the body, then the connection ends
  };
  static constexpr int kDeclaredLength = 1000;
  static constexpr char kPartialBody[] = "{\"schemaVersion\":";

  explicit StallingPeer(Mode mode = Mode::kSilent);
  ~StallingPeer();
  StallingPeer(const StallingPeer&) = delete;
  StallingPeer& operator=(const StallingPeer&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  // The bytes each connection sent, in the order they were accepted.
  std::vector<std::string> received() const;

 private:
  struct Conn {
    int fd = -1;
    std::string got;
  };
  void acceptLoop();
  void serve(std::shared_ptr<Conn> c);

  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::thread> workers_;
};

}  // namespace zolva::fake
