#include "platform/connection/call_watch.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>

#include "base/idle_deadline.h"
#include "base/net_proxy.h"
#include "base/rpc_status.h"
#include "base/trust_roots.h"
#include "platform/connection/connection.h"

namespace zolva::platform::connection {

namespace ix = grpc::experimental;

namespace {

constexpr char kNoAnswerPrefix[] = "no answer from ";
constexpr char kNoConnectionPrefix[] = "no connection to ";
constexpr char kConnectingPrefix[] = "connecting to ";
constexpr char kProxyPrefix[] = "proxy ";
// How often the watch looks at its calls, and at most how often it asks a
// channel that is not up for the error of its last connection attempt.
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

// A call that is refused before it is sent while the channel fails, and
// while it connects waits for the attempt's end and is then refused with
// its error: one in flight sees the end of every attempt, however briefly
// the channel shows the failure (gRPC goes straight on to the next attempt
// when the last one took longer than its backoff). It is sent only to a
// peer that answered its connection late: while a channel connects, it is
// started once that has taken as long as the waiting notice's delay, and
// it is cancelled when the channel is up.
struct Probe {
  std::shared_ptr<grpc::Channel> channel;  // kept while the probe runs
  grpc::ClientContext call;
  grpc::ByteBuffer request, response;
  grpc::Status status;
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> rpc;
};

// One channel as the watch sees it; all but `mu` and `channel` are the
// watch thread's own.
struct WatchedChannel {
  WatchedChannel(std::string t, std::string p) : target(std::move(t)), proxy(std::move(p)) {}
  const std::string target;
  const std::string proxy;  // host:port; "" direct
  std::mutex mu;
  std::weak_ptr<grpc::Channel> channel;  // set once made
  grpc_connectivity_state state = GRPC_CHANNEL_IDLE;
  std::string cause;                     // of the last attempt that ended
  bool ended = false;                    // an attempt ended since the last look
  std::unique_ptr<Probe> probe;          // in flight
  Clock::time_point probed{};
  std::optional<Clock::time_point> down;  // since when it has not been up
};

// kUnreached: no connection came up for the idle deadline, the target
// refusing or unreachable (waited on so only with no terminal).
enum class Verdict { kNone, kNoAnswer, kUnreached, kRejected };

// One call under watch. `call` is cleared when the call ends, under `mu`,
// so the watch never cancels a call that is gone.
struct WatchedCall {
  WatchedCall(grpc::ClientContext* c, std::shared_ptr<WatchedChannel> ch, bool stream,
              std::chrono::milliseconds idle, Clock::time_point now, WaitFor wait)
      : call(c), channel(std::move(ch)), untilFirstAnswer(stream), idle(idle), started(now), silence(idle, now, wait) {}
  std::mutex mu;
  grpc::ClientContext* call;
  const std::shared_ptr<WatchedChannel> channel;
  const bool untilFirstAnswer;
  const std::chrono::milliseconds idle;
  const Clock::time_point started;
  CallSilence silence;
  bool paced = false;  // a stream that has answered: no longer watched
  Verdict verdict = Verdict::kNone;
  std::string cause;  // of the last attempt that ended, at the verdict
  Clock::duration waited{0};  // at the verdict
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
        cv_.wait(lock, [this] { return !calls_.empty() || !probing_.empty(); });
        calls = calls_;
      }
      look(calls);
      // The tick's wait is the probes' queue, so an attempt's end is read
      // as it comes.
      const auto until = std::chrono::system_clock::now() + kTick;
      void* tag = nullptr;
      bool ok = false;
      while (queue_.AsyncNext(&tag, &ok, until) == grpc::CompletionQueue::GOT_EVENT) probed(tag);
    }
  }

  // Each channel once, then each of its calls.
  void look(const std::vector<std::shared_ptr<WatchedCall>>& calls) {
    std::map<WatchedChannel*, std::shared_ptr<WatchedChannel>> channels;
    const Clock::time_point now = Clock::now();
    for (const auto& c : calls) {
      WatchedChannel& ch = *c->channel;
      if (channels.emplace(&ch, c->channel).second) lookAtChannel(c->channel, now);
      const ChannelPhase phase = phaseOf(ch.state);
      const AttemptEnd last = ClassifyAttemptEnd(ch.cause, !ch.proxy.empty());
      std::lock_guard<std::mutex> held(c->mu);
      if (!c->call || c->verdict != Verdict::kNone) continue;
      // The end of an attempt is a failure the channel may never have shown.
      if (ch.ended) c->silence.Look(now, ChannelPhase::kFailing, last);
      c->silence.Look(now, phase, last);
      const bool refused =
          last == AttemptEnd::kRejected || last == AttemptEnd::kProxyRefused || last == AttemptEnd::kProxyFailed;
      if ((ch.ended || phase == ChannelPhase::kFailing) && refused) {
        c->verdict = Verdict::kRejected;
        c->cause = ch.cause;
      } else if (c->silence.Stalled() || (c->silence.Unreached() && !ch.cause.empty()) ||
                 c->silence.NeverEnded()) {
        // Named by what the last attempt met, once it is read (a peer that
        // accepted and said nothing, or a proxy that could not reach it, is
        // a silence), or, when none ended by the idle deadline (a resolver
        // that never answers), by the time waited.
        const bool silentEnd =
            last == AttemptEnd::kUnanswered || (last == AttemptEnd::kProxyUnreachable && !c->silence.Unreached());
        c->verdict = c->silence.Stalled() || silentEnd ? Verdict::kNoAnswer : Verdict::kUnreached;
        c->cause = ch.cause;
        c->waited = now - c->started;
      } else {
        continue;
      }
      c->call->TryCancel();
    }
    for (auto& [raw, ch] : channels) raw->ended = false;
  }

  void lookAtChannel(const std::shared_ptr<WatchedChannel>& ch, Clock::time_point now) {
    std::shared_ptr<grpc::Channel> channel;
    {
      std::lock_guard<std::mutex> held(ch->mu);
      channel = ch->channel.lock();
    }
    if (!channel) return;
    ch->state = channel->GetState(false);
    if (ch->state == GRPC_CHANNEL_READY) {
      ch->cause.clear();
      ch->down.reset();
      if (ch->probe) ch->probe->call.TryCancel();
      return;
    }
    if (!ch->down) ch->down = now;
    const bool failing = ch->state == GRPC_CHANNEL_TRANSIENT_FAILURE;
    if (!ch->probe && now - ch->probed >= kReread && (failing || now - *ch->down >= kWaitingNoticeDelay))
      startProbe(ch, std::move(channel), now);
  }

  void startProbe(const std::shared_ptr<WatchedChannel>& ch, std::shared_ptr<grpc::Channel> channel,
                  Clock::time_point now) {
    auto probe = std::make_unique<Probe>();
    probe->channel = std::move(channel);
    probe->call.set_wait_for_ready(false);
    // Past any one attempt's own limit, so that it sees that attempt end.
    probe->call.set_deadline(std::chrono::system_clock::now() + netidle::IdleTimeout() + std::chrono::seconds(5));
    grpc::GenericStub stub(probe->channel);
    probe->rpc = stub.PrepareUnaryCall(&probe->call, ConnectionProbeMethod(), probe->request, &queue_);
    if (!probe->rpc) return;
    probe->rpc->StartCall();
    Probe* tag = probe.get();
    probe->rpc->Finish(&probe->response, &probe->status, tag);
    ch->probe = std::move(probe);
    ch->probed = now;
    std::lock_guard<std::mutex> lock(mu_);
    probing_[tag] = ch;
  }

  // A probe came back: refused with the attempt's error, or (the channel
  // came up, or its deadline passed) with nothing to tell.
  void probed(void* tag) {
    std::shared_ptr<WatchedChannel> ch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = probing_.find(tag);
      if (it == probing_.end()) return;
      ch = std::move(it->second);
      probing_.erase(it);
    }
    std::unique_ptr<Probe> probe = std::move(ch->probe);
    if (probe && probe->status.error_code() == grpc::StatusCode::UNAVAILABLE) {
      ch->cause = ConnectionCause(probe->status.error_message());
      ch->ended = true;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<WatchedCall>> calls_;
  std::map<grpc::ClientContext*, std::shared_ptr<WatchedCall>> byCall_;
  std::map<void*, std::shared_ptr<WatchedChannel>> probing_;
  grpc::CompletionQueue queue_;  // the watch thread's alone
  bool started_ = false;
};

// A remote status that also holds the no-answer kind, so that a retry or a
// run's verdict on the host can tell it by kind.
// A remote status that is also of a kind of the program's own (no answer,
// a proxy's refusal), for Is().
class kindedStatusError : public RpcStatusError {
 public:
  kindedStatusError(RpcStatus status, Error kind) : RpcStatusError(std::move(status)), kind_(std::move(kind)) {}
  std::vector<Error> Causes() const override { return {kind_}; }

 private:
  Error kind_;
};

class watchInterceptor : public ix::Interceptor {
 public:
  watchInterceptor(ix::ClientRpcInfo* info, std::shared_ptr<WatchedChannel> channel)
      : info_(info), channel_(std::move(channel)), probe_(IsConnectionProbe(info->method())) {}
  ~watchInterceptor() override {
    if (!watched_) return;
    Watchdog::Get().Remove(watched_);
    Watchdog::Get().Forget(info_->client_context(), watched_);
  }

  void Intercept(ix::InterceptorBatchMethods* methods) override {
    using H = ix::InterceptionHookPoints;
    // The watch's own probe is no call of the command's.
    if (probe_) {
      methods->Proceed();
      return;
    }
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
    if (watched_) return;
    const bool stream = info_->type() != ix::ClientRpcInfo::Type::UNARY;
    watched_ = std::make_shared<WatchedCall>(info_->client_context(), channel_, stream, netidle::IdleTimeout(),
                                             Clock::now(), WaitForOfThisProcess());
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
    Clock::duration waited{0};
    if (watched_) {
      std::lock_guard<std::mutex> held(watched_->mu);
      verdict = watched_->verdict;
      cause = watched_->cause;
      waited = watched_->waited;
    }
    const bool unavailable = status->error_code() == grpc::StatusCode::UNAVAILABLE;
    const bool keepalive = unavailable && status->error_message().find("keepalive watchdog") != std::string::npos;
    // A call that does not wait for the connection fails with the attempt's
    // own error: the same words for the same end.
    if (verdict == Verdict::kNone && unavailable) {
      cause = ConnectionCause(status->error_message());
      const AttemptEnd end = ClassifyAttemptEnd(cause, !channel_->proxy.empty());
      if (end == AttemptEnd::kUnanswered) verdict = Verdict::kNoAnswer;
      // A proxy that failed the connection is named, as its fault.
      const bool proxyFault = !channel_->proxy.empty() && ProxyFaultOf(cause);
      if (end == AttemptEnd::kRejected || end == AttemptEnd::kProxyRefused || end == AttemptEnd::kProxyUnreachable ||
          end == AttemptEnd::kProxyFailed || proxyFault)
        verdict = Verdict::kRejected;
    }
    if (verdict == Verdict::kNoAnswer || keepalive) {
      *status = grpc::Status(grpc::StatusCode::UNAVAILABLE, silence(keepalive ? "" : cause).Message());
    } else if (verdict == Verdict::kUnreached) {
      *status = grpc::Status(grpc::StatusCode::UNAVAILABLE, unreached(cause, waited));
    } else if (verdict == Verdict::kRejected) {
      *status = grpc::Status(grpc::StatusCode::UNAVAILABLE, rejected(cause));
    }
  }

  // A handshake that failed, a proxy that failed the connection before it
  // was up, or a proxy's answer to CONNECT that is not 2xx (to a call that
  // does not wait, a 502, 503 or 504 is a target the proxy could not
  // reach).
  std::string rejected(const std::string& cause) const {
    if (const std::optional<netproxy::Fault> fault = ProxyFaultOf(cause); fault && !channel_->proxy.empty())
      return netproxy::Failed(channel_->proxy, channel_->target, *fault).Message();
    const int proxied = ProxyStatusOf(cause);
    if (proxied == 0) {
      // A certificate that failed names the roots it was checked against.
      const bool untrusted = cause.find("certificate verify failed") != std::string::npos;
      return kConnectingPrefix + channel_->target + ": " + cause + (untrusted ? trustroots::Trusting() : "");
    }
    if (netproxy::IsUnreachableStatus(proxied))
      return netproxy::Unreachable(proxyName(), channel_->target, proxied).Message();
    return netproxy::Refused(proxyName(), channel_->target, proxied).Message();
  }

  // gRPC names no proxy in its errors; the channel knows its own.
  std::string proxyName() const { return channel_->proxy.empty() ? "(from the environment)" : channel_->proxy; }

  // Whose silence ended the call, by how its last attempt ended: a proxy
  // that answered CONNECT with 502, 503 or 504 for the deadline, a proxy
  // that never answered CONNECT, or the target (past the proxy, when one
  // let the call through).
  Error silence(const std::string& cause) const {
    const std::chrono::milliseconds idle = netidle::IdleTimeout();
    if (channel_->proxy.empty()) return netidle::NoAnswer(channel_->target, idle);
    if (const int proxied = ProxyStatusOf(cause); netproxy::IsUnreachableStatus(proxied))
      return netproxy::CannotReach(channel_->proxy, channel_->target, proxied, idle);
    if (IsProxyHandshakeSilence(cause)) return netidle::NoAnswer(kProxyPrefix + channel_->proxy, idle);
    return netidle::NoAnswer(netproxy::Through(channel_->target, channel_->proxy), idle);
  }

  // "no connection to TARGET for 1.5 s: connection refused", with the time
  // waited; through a proxy, the target past it, and a proxy that failed
  // the connection (refused it, does not resolve) named as its fault.
  std::string unreached(const std::string& cause, Clock::duration waited) const {
    const std::string target =
        channel_->proxy.empty() ? channel_->target : netproxy::Through(channel_->target, channel_->proxy);
    // A proxy that answered it could not reach the target, for the span.
    if (const int proxied = ProxyStatusOf(cause); netproxy::IsUnreachableStatus(proxied) && !channel_->proxy.empty())
      return netproxy::CannotReach(channel_->proxy, channel_->target, proxied, tenths(waited)).Message();
    std::string words = kNoConnectionPrefix + target + " for " + netidle::Seconds(tenths(waited));
    if (const std::optional<netproxy::Fault> fault = ProxyFaultOf(cause); fault && !channel_->proxy.empty())
      return words + ": " + netproxy::Failed(channel_->proxy, channel_->target, *fault).Message();
    return cause.empty() ? words : words + ": " + cause;
  }

  // A wait as said: to a tenth of a second, in whole seconds from 10 s.
  static std::chrono::milliseconds tenths(Clock::duration d) {
    if (d >= std::chrono::seconds(10)) return std::chrono::round<std::chrono::seconds>(d);
    return std::chrono::round<std::chrono::milliseconds>(d) / 100 * 100;
  }

  void end() {
    if (watched_) Watchdog::Get().Remove(watched_);
  }

  ix::ClientRpcInfo* info_;
  std::shared_ptr<WatchedChannel> channel_;
  const bool probe_;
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
  connecting_ = SilentPeerCount(idle_, now, connecting_.wait());
  ready_ = Clock::duration{0};
  readyFrom_ = now;
  last_ = std::max(last_, now);
}

Clock::duration CallSilence::Silent() const {
  return connecting_.Counted() + ready_ + (ready_seen_ ? last_ - readyFrom_ : Clock::duration{0});
}

CallWatch WatchCallsOf(std::string target, std::string proxy) {
  auto channel = std::make_shared<WatchedChannel>(std::move(target), std::move(proxy));
  CallWatch w;
  w.factory = std::make_unique<watchFactory>(channel);
  w.bind = [channel](const std::shared_ptr<grpc::Channel>& made) {
    std::lock_guard<std::mutex> held(channel->mu);
    channel->channel = made;
  };
  return w;
}

bool IsNoAnswer(const grpc::Status& status) {
  if (status.error_code() != grpc::StatusCode::UNAVAILABLE) return false;
  const std::string& m = status.error_message();
  return m.starts_with(kNoAnswerPrefix) || m.starts_with(kNoConnectionPrefix) ||
         (m.starts_with(kProxyPrefix) && m.find(" could not reach ") != std::string::npos);
}

bool EndedByWatch(const grpc::Status& status) {
  return IsNoAnswer(status) || (status.error_code() == grpc::StatusCode::UNAVAILABLE &&
                                (status.error_message().starts_with(kConnectingPrefix) ||
                                 status.error_message().starts_with(kProxyPrefix)));
}

Error StatusError(const grpc::Status& status) {
  RpcStatus s{static_cast<int>(status.error_code()), status.error_message(), status.error_details()};
  if (IsNoAnswer(status)) return Error(std::make_shared<kindedStatusError>(std::move(s), netidle::ErrNoAnswer()));
  // The watch's words for a proxy that answered CONNECT with a refusal.
  if (status.error_code() == grpc::StatusCode::UNAVAILABLE && status.error_message().starts_with(kProxyPrefix))
    return Error(std::make_shared<kindedStatusError>(std::move(s), netproxy::ErrProxyRefused()));
  return NewRpcError(std::move(s));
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
        // Through a proxy, which of the two was silent is not known here.
        const WatchedChannel& ch = *c->channel;
        Error words =
            netidle::NoAnswerWithin(ch.proxy.empty() ? ch.target : netproxy::Through(ch.target, ch.proxy), silent);
        return Error(std::make_shared<kindedStatusError>(RpcStatus{rpccode::kDeadlineExceeded, words.Message(), {}},
                                                           words));
      }
    }
  }
  if (!ctx.Done()) return StatusError(status);
  return ContextStatus(ctx);
}

}  // namespace zolva::platform::connection
