// A front on 127.0.0.1 for a server of the tests' own (the fake libraries
// registry or service): it passes each connection it accepts on to that
// server, and fails some the way a service that restarts, sheds load or is
// broken fails its clients. Until `opensAfter` has passed since it was made
// nothing listens on its port, so every connection is refused (a service
// coming back up); then it resets one accepted connection in `resetEvery`
// the moment it is accepted (a balancer dropping one connection in many),
// or closes every connection it accepts (a service that accepts and dies).
// It counts what it accepted, so a test can tell how often a client came.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zolva::fake {

class FlakyFront {
 public:
  struct Options {
    int upstreamPort = 0;                      // the server passed to, on 127.0.0.1
    std::chrono::milliseconds opensAfter{0};   // refused until then
    int resetEvery = 0;                        // 50: the 50th, 100th … connection is reset; 0: none
    bool closeEach = false;                    // every connection is closed once accepted
  };

  explicit FlakyFront(Options options);
  ~FlakyFront();
  FlakyFront(const FlakyFront&) = delete;
  FlakyFront& operator=(const FlakyFront&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted, and those of them reset or closed unserved.
  int accepted() const { return accepted_; }
  int dropped() const { return dropped_; }

 private:
  void acceptLoop();
  void serve(int fd, int nth);

  Options options_;
  std::chrono::steady_clock::time_point opensAt_;  // counted from when it was made
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0}, dropped_{0};
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace zolva::fake
