// The idle rule of every gRPC call: a call whose peer sends no answer for
// the idle deadline (base/idle_deadline.h) ends, in every phase. Before the
// channel is up, the time of connection attempts that a peer accepted and
// never answered counts (SilentPeerCount); once it is up, the time since
// the call's last answer: its headers or a whole message. Keepalive pings
// and frames that carry no answer do not count, and neither does part of a
// message. A unary call is watched to its end; a stream until its first
// answer, after which what it carries paces it (a terminal, a CI run, the
// agent's model) and the channel's keepalive pings watch its peer. A TLS
// handshake that fails (a certificate that fails verification, a peer that
// does not speak TLS) ends the call at once: wait-for-ready is for a server
// that refuses or cannot be reached, not for one that answers with what
// will never be accepted. So does a proxy's refusal of the tunnel: a
// proxy that was reached and said no will not let the call through; and a
// proxy that answered with no HTTP (a port written for another kind of
// proxy), which no attempt mends. A proxy that refused the connection,
// cannot be resolved or reached, or closed it is tried again as a target
// that does so is (a proxy restarting). With no terminal to show the wait
// to (WaitFor), a target (or proxy) that refuses or does not resolve is
// tried for the HTTP clients' three attempts (about 1.5 s), one that
// cannot be reached or answers nothing for the idle deadline: "no
// connection to TARGET for 1.5 s: connection refused", "… for 1.5 s: proxy
// HOST cannot be reached for TARGET: connection refused".
// Through a proxy the errors name the party that failed: "proxy HOST
// refused the connection to TARGET: 407 …"; "no answer from proxy HOST for
// N s" while the proxy has not answered CONNECT, "no answer from TARGET
// (through proxy HOST) …" once it has; "proxy HOST could not reach TARGET
// for N s: 502 …" when it answered that for the idle deadline, or with no
// terminal for the three attempts' span, as a target that refuses is.
//
// The watch is an interceptor that the one maker of channels (channel.h)
// puts first on every channel, so no call can go without it. A call it
// ends comes back with UNAVAILABLE and "no answer from HOST for N s", or
// "connecting to HOST: <the handshake's error>", whoever made it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/waiting.h"

namespace grpc {
class Channel;
class ClientContext;
class Status;
namespace experimental {
class ClientInterceptorFactoryInterface;
}  // namespace experimental
}  // namespace grpc

namespace zolva::platform::connection {

// The silence of one call's peer, as looks at its channel (every tick of
// the watch) and the answers the call receives show it, on a clock the
// caller gives.
class CallSilence {
 public:
  CallSilence(std::chrono::milliseconds idle, Clock::time_point start, WaitFor wait = WaitFor::kTheTarget)
      : idle_(idle), connecting_(idle, start, wait) {}
  // One look at the channel; `last`, how its last attempt ended.
  void Look(Clock::time_point now, ChannelPhase phase, AttemptEnd last);
  // The call's headers or a message arrived.
  void Answered(Clock::time_point now);
  bool Stalled() const { return Silent() >= idle_; }
  // No connection came up for the idle deadline, under
  // WaitFor::kTheIdleDeadline (SilentPeerCount::Unreached).
  bool Unreached() const { return connecting_.Unreached(); }
  bool NeverEnded() const { return connecting_.NeverEnded(); }
  // The silence counted so far, as of the last look or answer; with the
  // attempt under way, whose peer has not answered either, so far.
  Clock::duration Silent() const;
  Clock::duration Unanswered() const { return Silent() + connecting_.Pending(); }

 private:
  std::chrono::milliseconds idle_;
  SilentPeerCount connecting_;
  Clock::duration ready_{0};        // READY time without an answer, before readyFrom_
  Clock::time_point readyFrom_{};   // since when the channel has been seen READY
  bool ready_seen_ = false;         // READY at the last look
  Clock::time_point last_{};        // the last look
};

// The watch of the calls of one channel: `factory` goes first among the
// channel's interceptors, and `bind` gives the watch the channel once it is
// made (its state and last connection error are read from it).
struct CallWatch {
  std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface> factory;
  std::function<void(const std::shared_ptr<grpc::Channel>&)> bind;
};
// `proxy`: host:port of the proxy the channel goes through; "" direct.
CallWatch WatchCallsOf(std::string target, std::string proxy = "");

// The call ended because its peer gave no answer, or no connection came up
// for the idle deadline, as the watch or the channel's keepalive (a ping
// left unanswered) found.
bool IsNoAnswer(const grpc::Status& status);
// Ended by the watch for either reason: not worth another attempt.
bool EndedByWatch(const grpc::Status& status);

// The error of a failed call's status: a remote status, which for a call
// that got no answer also holds netidle::ErrNoAnswer() in its chain, and
// for one a proxy refused netproxy::ErrProxyRefused() (both final to
// netidle::IsFinal).
Error StatusError(const grpc::Status& status);

// The error of a call that failed under `ctx`, read while `call` lives: the
// context's reason when it ended the call (ContextStatus), but a deadline
// that came while the peer had been silent for a second or more is that
// silence: DEADLINE_EXCEEDED, "no answer from HOST for N s" and the
// no-answer kind. Else the call's status (StatusError).
Error CallEndError(const Context& ctx, grpc::ClientContext* call, const grpc::Status& status);

}  // namespace zolva::platform::connection
