// The grant renewal loop of a shell attach: while the user has approved the
// platform identity on this terminal, mint a delegation grant through the
// seat's source, upload it in an AttachRequest.Grant, read the session's
// verdict and renew the grant before it runs out. Its notices begin
// "zolvane: " and each is told once until a grant is accepted.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "develop/attach/seat.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

using Time = std::chrono::system_clock::time_point;
using GrantResult = sv1::AttachResponse::GrantResult;

// d moved uniformly by up to a fifth either way; d itself when d <= 0.
Duration jitterFifth(Duration d);
// How long from now until a grant minted at `minted` and expiring at
// `expiry` is renewed: two thirds into its life, or ten minutes before it
// ends when that comes first; never under 30 s.
Duration renewAt(Time minted, Time expiry, Time now);
// The result's reason, cleaned and trimmed, else its status's name in lower
// case (no result: "status_unspecified").
std::string grantRefusal(const GrantResult* r);

class GrantLoop {
 public:
  // What the session record says of zolvane: whether its source is SEAT,
  // and the revision of that consent entry.
  struct Record {
    bool on = false;
    int64_t revision = 0;
  };
  using OnRecord = std::function<Result<Record>(const Context&)>;
  // A timer that fires once `d` has passed: the predicate turns true then.
  using After = std::function<std::function<bool()>(Duration d)>;
  using Send = std::function<Status(const sv1::AttachRequest&)>;
  using Say = std::function<void(const std::string&)>;

  struct Judgement {
    std::optional<Duration> renew;  // none: retry after the backoff
    bool stop = false;
  };

  GrantLoop(std::shared_ptr<Seat> seat, Send send, OnRecord onRecord, Say say, std::function<Time()> now);

  // Injectable: the timer factory (system timer), the randomiser
  // (jitterFifth) and how often a wait looks at the seat's kick.
  After after;
  std::function<Duration(Duration)> jitter;
  Duration poll = std::chrono::milliseconds(50);
  // The consent revision under which the last grant was accepted; 0: none.
  int64_t heldRev = 0;

  // Until the context ends or the session refuses this attach for good.
  void run(const Context& ctx);
  // A result from the stream; dropped while one is pending.
  void deliver(const GrantResult& r);

  Judgement judge(const Context& ctx, const GrantResult* r, Time minted, Time expiry);
  bool consentChanged(const Context& ctx);

 private:
  enum class Woke { Ended, Kicked, Timer, Stray };
  Woke waitFor(const Context& ctx, const std::function<bool()>& timer);
  std::optional<GrantResult> awaitResult(const Context& ctx);
  void tell(const std::string& text);

  std::shared_ptr<Seat> seat_;
  Send send_;
  OnRecord onRecord_;
  Say say_;
  std::function<Time()> now_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<GrantResult> pending_;  // capacity one
};

// The loop of one shell attach, on a task of its own.
class ShellGrants {
 public:
  ShellGrants(std::unique_ptr<GrantLoop> loop, const Context& parent);
  ~ShellGrants();
  void result(const GrantResult& r) { loop_->deliver(r); }
  // Cancels the loop and waits for its end, so no grant is queued after the
  // attach tore its sender down.
  void close();
  GrantLoop& loop() { return *loop_; }

 private:
  std::unique_ptr<GrantLoop> loop_;
  CancelFunc cancel_;
  std::thread task_;
};

// None without a seat. `fetch` reads the session record.
std::unique_ptr<ShellGrants> startShellGrants(const Context& ctx, std::shared_ptr<Seat> seat, GrantLoop::Send send,
                                              std::function<Result<sv1::Session>(const Context&)> fetch,
                                              GrantLoop::Say say, std::function<Time()> now);

}  // namespace zolva::develop::attach
