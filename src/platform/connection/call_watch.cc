#include "platform/connection/call_watch.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>

#include "base/idle_deadline.h"
#include "base/rpc_status.h"
#include "platform/connection/connection.h"

namespace zolva::platform::connection {

namespace ix = grpc::experimental;

namespace {

constexpr char kNoAnswerPrefix[] = "no answer from ";
constexpr char kConnectingPrefix[] = "connecting to ";
// How often the watch looks at its calls, and at most how often at the last
// connection error of a failing channel.
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kReread = std::chrono::seconds(1);

ChannelPhase phaseOf(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_READY: return ChannelPhase::kReady;
    case GRPC_CHANNEL_CONNECTING: return ChannelPhase::kConnecting;
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
    case GRPC_CHANNEL_SHUTDOWN: return ChannelPhase::kFailing;
    default: return ChannelPhase::kIdle;
  }
}

// One channel as the watch sees it. `state`, `cause` and `read` are the
// watch thread's own.
struct WatchedChannel {
  explicit WatchedChannel(std::string t) : target(std::move(t)) {}
  const std::string target;
  std::mutex mu;
  std::weak_ptr<grpc::Channel> channel;  // set once made
  grpc_connectivity_state state = GRPC_CHANNEL_IDLE;
  std::string cause;
  Clock::time_point read{};
};

enum class Verdict { kNone, kNoAnswer, kRejected };

// One call under watch. `call` is cleared when the call ends, under `mu`,
// so the watch never cancels a call that is gone.
struct WatchedCall {
  WatchedCall(grpc::ClientContext* c, std::shared_ptr<WatchedChannel> ch, bool stream,
              std::chrono::milliseconds idle, Clock::time_point now)
      : call(c), channel(std::move(ch)), untilFirstAnswer(stream), idle(idle), silence(idle, now) {}
  std::mutex mu;
  grpc::ClientContext* call;
  const std::shared_ptr<WatchedChannel> channel;
  const bool untilFirstAnswer;
  const std::chrono::milliseconds idle;
  CallSilence silence;
  bool paced = false;  // a stream that has answered: no longer watched
  Verdict verdict = Verdict::kNone;
  std::string cause;  // of a rejected handshake
};

// The one thread that looks at every watched call.
class Watchdog {
 public:
  static Watchdog& Get() {
    // Never taken down: the thread sleeps while nothing is watched, and the
    // process may end with a call in flight.
    static Watchdog* w = new Watchdog;
    return *w;
  }

  void Add(const std::shared_ptr<WatchedCall>& c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(c);
      byCall_[c->call] = c;
      if (!started_) {
        started_ = true;
        std::thread([this] { loop(); }).detach();
      }
    }
    cv_.notify_all();
  }

  // The call ended, or needs no more watching: it is never cancelled from
  // here again.
  void Remove(const std::shared_ptr<WatchedCall>& c) {
    {
      std::lock_guard<std::mutex> held(c->mu);
      c->call = nullptr;
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      if (*it == c) {
        calls_.erase(it);
        break;
      }
    }
  }

  // What is known of `call` goes with its client context.
  void Forget(grpc::ClientContext* call, const std::shared_ptr<WatchedCall>& c) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = byCall_.find(call);
    if (it != byCall_.end() && it->second == c) byCall_.erase(it);
  }

  std::shared_ptr<WatchedCall> Find(grpc::ClientContext* call) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = byCall_.find(call);
    return it == byCall_.end() ? nullptr : it->second;
  }

 private:
  void loop() {
    for (;;) {
      std::vector<std::shared_ptr<WatchedCall>> calls;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !calls_.empty(); });
        calls = calls_;
      }
      look(calls);
      std::this_thread::sleep_for(kTick);
    }
  }

  // Each channel once, then each of its calls.
  static void look(const std::vector<std::shared_ptr<WatchedCall>>& calls) {
    std::map<WatchedChannel*, bool> seen;
    const Clock::time_point now = Clock::now();
    for (const auto& c : calls) {
      WatchedChannel& ch = *c->channel;
      if (!seen[&ch]) {
        seen[&ch] = true;
        lookAtChannel(ch, now);
      }
      const ChannelPhase phase = phaseOf(ch.state);
      const AttemptEnd last = ClassifyAttemptEnd(ch.cause);
      std::lock_guard<std::mutex> held(c->mu);
      if (!c->call || c->verdict != Verdict::kNone) continue;
      c->silence.Look(now, phase, last);
      if (phase == ChannelPhase::kFailing && last == AttemptEnd::kRejected) {
        c->verdict = Verdict::kRejected;
        c->cause = ch.cause;
      } else if (c->silence.Stalled()) {
        c->verdict = Verdict::kNoAnswer;
      } else {
        continue;
      }
      c->call->TryCancel();
    }
  }

  static void lookAtChannel(WatchedChannel& ch, Clock::time_point now) {
    std::shared_ptr<grpc::Channel> channel;
    {
      std::lock_guard<std::mutex> held(ch.mu);
      channel = ch.channel.lock();
    }
    if (!channel) return;
    const grpc_connectivity_state before = ch.state;
    ch.state = channel->GetState(false);
    if (ch.state != GRPC_CHANNEL_TRANSIENT_FAILURE) {
      ch.cause.clear();
      return;
    }
    // gRPC goes on trying while it reports the failure: a new error is the
    // only sign of an attempt's end.
    if (before != GRPC_CHANNEL_TRANSIENT_FAILURE || now - ch.read >= kReread) {
      ch.cause = LastConnectionCause(channel);
      ch.read = Clock::now();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<WatchedCall>> calls_;
  std::map<grpc::ClientContext*, std::shared_ptr<WatchedCall>> byCall_;
  bool started_ = false;
};

// A remote status that also holds the no-answer kind, so that a retry or a
// run's verdict on the host can tell it by kind.
class noAnswerStatusError : public RpcStatusError {
 public:
  noAnswerStatusError(RpcStatus status, Error kind) : RpcStatusError(std::move(status)), kind_(std::move(kind)) {}
  std::vector<Error> Causes() const override { return {kind_}; }

 private:
  Error kind_;
};

class watchInterceptor : public ix::Interceptor {
 public:
  watchInterceptor(ix::ClientRpcInfo* info, std::shared_ptr<WatchedChannel> channel)
      : info_(info), channel_(std::move(channel)) {}
  ~watchInterceptor() override {
    if (!watched_) return;
    Watchdog::Get().Remove(watched_);
    Watchdog::Get().Forget(info_->client_context(), watched_);
  }

  void Intercept(ix::InterceptorBatchMethods* methods) override {
    using H = ix::InterceptionHookPoints;
    if (methods->QueryInterceptionHookPoint(H::PRE_SEND_INITIAL_METADATA)) start();
    // The hooks of a batch run when it completes, failed or not: a message
    // counts when one came, headers when the batch neither ends the call
    // nor waited for a message (gRPC receives headers with the first
    // message or the status, and then they are no answer of their own).
    const bool ends = methods->QueryInterceptionHookPoint(H::POST_RECV_STATUS);
    const bool message = methods->QueryInterceptionHookPoint(H::POST_RECV_MESSAGE);
    const bool headers = methods->QueryInterceptionHookPoint(H::POST_RECV_INITIAL_METADATA);
    if (!ends && ((message && methods->GetRecvMessage() != nullptr) || (headers && !message))) answered();
    if (ends) {
      rewrite(methods->GetRecvStatus());
      end();
    }
    methods->Proceed();
  }

 private:
  void start() {
    if (watched_ || IsConnectionProbe(info_->method())) return;
    const bool stream = info_->type() != ix::ClientRpcInfo::Type::UNARY;
    watched_ = std::make_shared<WatchedCall>(info_->client_context(), channel_, stream, netidle::IdleTimeout(),
                                             Clock::now());
    Watchdog::Get().Add(watched_);
  }

  void answered() {
    if (!watched_) return;
    bool done = false;
    {
      std::lock_guard<std::mutex> held(watched_->mu);
      if (watched_->verdict != Verdict::kNone) return;
      watched_->silence.Answered(Clock::now());
      done = watched_->untilFirstAnswer;
      watched_->paced = done;
    }
    if (done) end();
  }

  // The status of a call the watch ended, or that keepalive found gone,
  // says so in the program's words.
  void rewrite(grpc::Status* status) {
    if (!status || status->ok()) return;
    Verdict verdict = Verdict::kNone;
    std::string cause;
    if (watched_) {
      std::lock_guard<std::mutex> held(watched_->mu);
      verdict = watched_->verdict;
      cause = watched_->cause;
    }
    const bool keepalive = status->error_code() == grpc::StatusCode::UNAVAILABLE &&
                           status->error_message().find("keepalive watchdog") != std::string::npos;
    if (verdict == Verdict::kNoAnswer || keepalive) {
      *status = grpc::Status(grpc::StatusCode::UNAVAILABLE,
                             netidle::NoAnswer(channel_->target, netidle::IdleTimeout()).Message());
    } else if (verdict == Verdict::kRejected) {
      *status = grpc::Status(grpc::StatusCode::UNAVAILABLE, kConnectingPrefix + channel_->target + ": " + cause);
    }
  }

  void end() {
    if (watched_) Watchdog::Get().Remove(watched_);
  }

  ix::ClientRpcInfo* info_;
  std::shared_ptr<WatchedChannel> channel_;
  std::shared_ptr<WatchedCall> watched_;
};

class watchFactory : public ix::ClientInterceptorFactoryInterface {
 public:
  explicit watchFactory(std::shared_ptr<WatchedChannel> channel) : channel_(std::move(channel)) {}
  ix::Interceptor* CreateClientInterceptor(ix::ClientRpcInfo* info) override {
    return new watchInterceptor(info, channel_);
  }

 private:
  std::shared_ptr<WatchedChannel> channel_;
};

}  // namespace

void CallSilence::Look(Clock::time_point now, ChannelPhase phase, AttemptEnd last) {
  connecting_.Observe(now, phase, last);
  const bool ready = phase == ChannelPhase::kReady;
  if (ready && !ready_seen_) readyFrom_ = now;
  if (!ready && ready_seen_) ready_ += now - readyFrom_;
  ready_seen_ = ready;
  last_ = now;
}

void CallSilence::Answered(Clock::time_point now) {
  connecting_ = SilentPeerCount(idle_, now);
  ready_ = Clock::duration{0};
  readyFrom_ = now;
  last_ = std::max(last_, now);
}

Clock::duration CallSilence::Silent() const {
  return connecting_.Counted() + ready_ + (ready_seen_ ? last_ - readyFrom_ : Clock::duration{0});
}

CallWatch WatchCallsOf(std::string target) {
  auto channel = std::make_shared<WatchedChannel>(std::move(target));
  CallWatch w;
  w.factory = std::make_unique<watchFactory>(channel);
  w.bind = [channel](const std::shared_ptr<grpc::Channel>& made) {
    std::lock_guard<std::mutex> held(channel->mu);
    channel->channel = made;
  };
  return w;
}

bool IsNoAnswer(const grpc::Status& status) {
  return status.error_code() == grpc::StatusCode::UNAVAILABLE && status.error_message().starts_with(kNoAnswerPrefix);
}

bool EndedByWatch(const grpc::Status& status) {
  return IsNoAnswer(status) || (status.error_code() == grpc::StatusCode::UNAVAILABLE &&
                                status.error_message().starts_with(kConnectingPrefix));
}

Error StatusError(const grpc::Status& status) {
  RpcStatus s{static_cast<int>(status.error_code()), status.error_message(), status.error_details()};
  if (!IsNoAnswer(status)) return NewRpcError(std::move(s));
  return Error(std::make_shared<noAnswerStatusError>(std::move(s), netidle::ErrNoAnswer()));
}

Error CallEndError(const Context& ctx, grpc::ClientContext* call, const grpc::Status& status) {
  // gRPC's own deadline of the call is the context's, and may fire a moment
  // before the context knows it is done.
  const bool deadline = ctx.Done() ? Is(ctx.Err(), DeadlineExceeded())
                                   : status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED;
  if (deadline) {
    // The deadline came while the peer had been silent: that silence, and
    // whose it was, is the news.
    if (std::shared_ptr<WatchedCall> c = call ? Watchdog::Get().Find(call) : nullptr) {
      std::lock_guard<std::mutex> held(c->mu);
      const Clock::duration silent = c->paced ? Clock::duration{0} : c->silence.Unanswered();
      if (silent >= std::chrono::seconds(1)) {
        Error words = netidle::NoAnswerWithin(c->channel->target, silent);
        return Error(std::make_shared<noAnswerStatusError>(RpcStatus{rpccode::kDeadlineExceeded, words.Message(), {}},
                                                           words));
      }
    }
  }
  if (!ctx.Done()) return StatusError(status);
  return ContextStatus(ctx);
}

}  // namespace zolva::platform::connection
