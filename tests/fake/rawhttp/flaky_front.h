// A front on 127.0.0.1 for a server of the tests' own (the fake libraries
// registry or service): it passes each connection it accepts on to that
// server, and fails some the way a service that restarts, sheds load or is
// broken fails its clients. Until `opensAfter` has passed since it was made
// nothing listens on its port, so every connection is refused (a service
// coming back up); then it resets one accepted connection in `resetEvery`
// the moment it is accepted (a balancer dropping one connection in many),
// or closes every connection it accepts (a service that accepts and dies).
// Request by request, it may fail some paths the way a service that cannot
// serve them does (a worker that crashes on one name, a rule of a proxy or
// a firewall against one URL or one scope): every request whose target
// holds one of `faultyPaths` is reset the moment it comes, or never
// answered (its connection held open and silent); it may reset a share of
// all requests at random (a network that drops some); and it may die
// after passing on so many requests, resetting every request and
// connection after them (a service that crashes mid-run); or it may forget
// each kept connection a while after its answer (a balancer or NAT whose
// idle limit is short), closing it unread when the client next writes on
// it, as it learns only then. It counts what
// it accepted and the requests it failed, so a test can tell how often a
// client came.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zolva::fake {

class FlakyFront {
 public:
  enum class PathFault { kReset, kSilent };
  struct Options {
    int upstreamPort = 0;                      // the server passed to, on 127.0.0.1
    std::chrono::milliseconds opensAfter{0};   // refused until then
    int resetEvery = 0;                        // 50: the 50th, 100th … connection is reset; 0: none
    bool closeEach = false;                    // every connection is closed once accepted
    std::vector<std::string> faultyPaths{};    // requests whose target holds one of them fail
    PathFault pathFault = PathFault::kReset;
    int faultTimes = 0;                        // the first so many of them fail; 0: every one
    int resetPercent = 0;                      // of all requests, reset at random
    unsigned seed = 1;                         // of that choice
    int diesAfter = 0;                         // requests passed on before it dies; 0: never
    // A connection is forgotten between keptMin and keptMax (at random)
    // after each answer; keptMax 0: never.
    std::chrono::milliseconds keptMin{0}, keptMax{0};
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
  // Requests of the faulty path that came (failed or, past faultTimes,
  // passed on), and requests reset at random.
  int faulted() const { return faulted_; }
  int resetAtRandom() const { return randomResets_; }
  // Requests passed on to the server, and those refused once it died.
  int passed() const { return passed_; }
  // Requests that came on a forgotten connection, closed unread.
  int unread() const { return unread_; }
  int refusedDead() const { return deadResets_; }

 private:
  void acceptLoop();
  void serve(int fd, int nth);
  // How the request whose head begins `chunk` fails, if it does.
  enum class Fate { kPass, kReset, kSilent };
  Fate fateOf(std::string_view chunk);
  // A request passed on to the server, counted.
  Fate passOn();
  // Relays as Relay does, failing the requests fateOf picks; true when it
  // reset the client.
  bool relayRequests(int client, int upstream);
  // Ends an accepted connection with a reset (RST).
  void reset(int fd);

  Options options_;
  std::chrono::steady_clock::time_point opensAt_;  // counted from when it was made
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0}, dropped_{0}, faulted_{0}, randomResets_{0}, passed_{0}, deadResets_{0}, unread_{0};
  // How long a connection is kept after an answer (keptMin…keptMax).
  std::chrono::milliseconds keptFor();
  bool dead() const { return options_.diesAfter > 0 && passed_ >= options_.diesAfter; }
  std::mutex mu_;
  std::minstd_rand random_;  // under mu_
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace zolva::fake
