// The laptop end of forwarded HTTP for one attach stream: admits each
// request the plane sends up the stream within its limits (32 slots, with
// requests that wait on one consent question sharing one; request bodies
// held only while unread, 4 MiB each and 16 MiB in all), asks the consent
// gate, hands what it allows to the forwarder and streams the answer back in
// copied pieces of at most 32 KiB.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/forwarder.h"
#include "develop/forwarding/gate.h"
#include "develop/forwarding/waitgroup.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {

inline constexpr int kRequestSlots = 32;
inline constexpr size_t kReplyQueue = 64;
inline constexpr size_t kMaxUnreadBody = 4194304;
inline constexpr int64_t kBodyBudget = 16777216;
inline constexpr size_t kRelayChunk = 32768;

// "forwarding: request finished": closes a body once the forwarder is done.
const Error& errRequestFinished();

// Writes one frame to the attach stream; blocks until it is written.
using SendFunc = std::function<Status(const sv1::ForwardResponse&)>;

// Request-body bytes held across all requests of a client.
class bodyBudget {
 public:
  explicit bodyBudget(int64_t max) : max_(max) {}
  bool take(int64_t n);
  void give(int64_t n);

 private:
  std::mutex mu_;
  int64_t used_ = 0;
  const int64_t max_;
};

// A request body as a stream that Body frames feed.
class bodyBuffer final : public Body {
 public:
  bodyBuffer(Context ctx, bodyBudget* budget);
  ~bodyBuffer() override;
  // The refusal text, or empty when the chunk was taken (or dropped after
  // close).
  std::string write(const std::string& chunk);
  Result<size_t> Read(char* buf, size_t n) override;
  void close(Error err);
  void Close() override { close(errRequestFinished()); }
  void release();

 private:
  struct Sync {
    std::mutex mu;
    std::condition_variable ready;
  };
  Context ctx_;
  bodyBudget* budget_;
  // Shared with the context's wake-up, which may still run as the buffer goes.
  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  std::string buf_;
  size_t off_ = 0;
  Error err_;
  bool closed_ = false;
  CancelFunc unhook_;
};

class Client {
 public:
  // Only the hostname and repository of each entry are read; the served
  // entry is the catalog's.
  Client(SendFunc send, Forwarder* fwd, std::shared_ptr<Gate> gate, const std::vector<Entry>& entries,
         const Catalog* catalog = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Called from the stream's receiving task only; never waits on the
  // stream or the gate. An early answer (unserved hostname, duplicate id,
  // malformed request, no free slot) that finds 64 queued is dropped. Every
  // request lives in the client's own context; the stream's is not read.
  void Handle(const Context& streamCtx, const sv1::ForwardRequest& frame);
  // Ends forwarding; returns once every task has. Nothing more is sent for
  // the requests still open.
  void Close();

 private:
  struct forwardState;
  using StatePtr = std::shared_ptr<forwardState>;
  using Reply = std::function<void()>;

  void begin(const sv1::ForwardRequest::Begin& frame);
  void queueReply(Reply reply);
  void replyLoop();
  void run(const StatePtr& r);
  void serve(const StatePtr& r);
  void consent(const StatePtr& r);
  bool decided(const StatePtr& r);
  bool takeSlotLocked();
  void finish(const StatePtr& r);
  void respond(const StatePtr& r, HttpResponse& resp);
  void synthesize(uint64_t id, int status, HeaderMap header, const std::string& text,
                  sv1::ForwardResponse::End::Outcome outcome);
  void endWith(uint64_t id, const std::string& text,
               sv1::ForwardResponse::End::Outcome outcome = sv1::ForwardResponse::End::OUTCOME_UNSPECIFIED);
  void spawn(std::function<void()> task);

  const SendFunc send_;
  Forwarder* const fwd_;
  const std::shared_ptr<Gate> gate_;
  uint64_t gen_ = 0;
  std::map<std::string, Entry> entries_;
  Context ctx_;
  CancelFunc cancel_;
  bodyBudget budget_{kBodyBudget};

  std::mutex mu_;
  bool closed_ = false;
  bool ended_ = false;  // Close has run
  int freeSlots_ = kRequestSlots;
  std::map<uint64_t, StatePtr> inflight_;
  std::map<GateKey, int> waiting_;

  std::mutex replyMu_;
  std::condition_variable replyCv_;
  std::deque<Reply> replies_;

  WaitGroup wg_;  // the reply task and every request task
};

std::unique_ptr<Client> NewClient(SendFunc send, Forwarder* fwd, std::shared_ptr<Gate> gate,
                                  const std::vector<Entry>& entries);

}  // namespace zolva::forwarding
