// What a call waiting for its connection tells the user. Each call waits
// for the connection until its own deadline or cancellation, or until the
// call watch (call_watch.h) ends it (with no terminal, at the idle deadline
// however the attempts end: WaitFor); after a few seconds of that, standard
// error says once which endpoint it waits for (and through which proxy),
// the last connection error gRPC gave and that Ctrl-C stops it: a spinner
// line on a terminal, one plain line otherwise, none under -o json (whose
// standard error holds the error's JSON object alone). The first
// successful connection clears it. Nothing goes to standard output.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/net_proxy.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace zolva::platform::connection {

class Connection;

// The context spinner's delay (frame/spinnerctx.h), so both speak up alike.
inline constexpr std::chrono::seconds kWaitingNoticeDelay{3};

// Watches `conn` while a call waits on it, for the notice; the returned
// operation ends the watch and takes a spinner line away. A connected
// channel costs only a look at its state.
CancelFunc WatchConnecting(const Context& ctx, const Connection& conn);

// How the channel's last connection attempt ended, read from its error: the
// peer accepted and then sent nothing until the attempt's own limit; it
// answered a TLS handshake that failed (its certificate did not verify, it
// does not speak TLS); a proxy refused the tunnel (any answer to CONNECT
// that is not 2xx but 502, 503 and 504); a proxy answered that it cannot
// reach the target (those three), which counts as a silent peer while a
// terminal shows the wait, and as a refusing target with none; or
// through a proxy, a proxy that answered with no HTTP (a port written for
// another kind of proxy), which no retry mends; or anything else (refused,
// unreachable, closed, not gRPC, and through a proxy one the proxy
// refused, could not be resolved or reached, or closed: ProxyFaultOf,
// which a proxy that restarts mends as a target that restarts does).
// `proxied`: the channel goes through a proxy, whose silence gRPC words
// apart.
enum class AttemptEnd { kUnanswered, kRejected, kProxyRefused, kProxyUnreachable, kProxyFailed, kOther };
AttemptEnd ClassifyAttemptEnd(std::string_view cause, bool proxied = false);
// How the proxy of a proxied channel failed its connection, by the cause
// of the attempt's end; none for another end. gRPC dials the proxy, so a
// refused, unresolved or unreachable address is the proxy's; one closed or
// reset before the connection was up is told apart from a target that
// closed it past the tunnel by nothing gRPC says, and a proxy relayed that
// close either way.
std::optional<netproxy::Fault> ProxyFaultOf(std::string_view cause);
// The status a proxy answered CONNECT with, as the cause gives it; 0 when
// the cause is no proxy's answer.
int ProxyStatusOf(std::string_view cause);
// The attempt ended while the proxy had not answered CONNECT: gRPC's
// CONNECT handshake, cut at the attempt's limit, says only that its socket
// was shut down.
bool IsProxyHandshakeSilence(std::string_view cause);

// The cause (as ConnectionCause gives it) of the last failed connection
// attempt of a channel in transient failure, read with a call that is
// refused before it is sent; "" when there is none.
std::string LastConnectionCause(const std::shared_ptr<grpc::Channel>& channel);
// That call's method: it is no call of the command's.
const char* ConnectionProbeMethod();
bool IsConnectionProbe(std::string_view method);

// What one look at a channel shows.
enum class ChannelPhase { kIdle, kConnecting, kReady, kFailing };

// Whom a call that waits for its connection waits for: a terminal that
// shows the wait (the waiting notice) and can stop it with Ctrl-C waits for
// a target that refuses or cannot be reached to come up; with none (a
// script, a CI job) such a target is given the idle deadline, as a silent
// one is.
enum class WaitFor { kTheTarget, kTheIdleDeadline };
// The one for this process: kTheTarget when standard error is a terminal.
WaitFor WaitForOfThisProcess();

// With no terminal, how long a target that refuses or does not resolve is
// tried: the span of the HTTP clients' three attempts (0.5 s, then 1 s
// between them), in which the channel's reconnect backoff
// (kFirstReconnectBackoff, growing by 1.6, each wait 20 % either way)
// makes its three attempts too, the third by 1.25 s.
inline constexpr std::chrono::milliseconds kUnreachedSpan{1500};
inline constexpr std::chrono::milliseconds kFirstReconnectBackoff{400};

// The time a peer that accepted the connection has sent nothing, as looks
// at the channel show it. Whether an attempt under way is such a peer is
// known only when it ends: its time counts then if it ended unanswered, and
// is dropped if the server refused or could not be reached. After an
// unanswered end the channel is trying that peer again: the time counts,
// between attempts and during them, until an attempt ends otherwise.
// The time of attempts that ended otherwise (refused, not resolved, not
// reached), and between them, is counted apart: under
// WaitFor::kTheIdleDeadline it ends the wait once it reaches
// kUnreachedSpan, or, with the silent time, the idle deadline; and so does
// an attempt that has not ended a second past the idle deadline, which
// bounds every attempt of the channel's own (a resolver that never
// answers): Unreached.
class SilentPeerCount {
 public:
  SilentPeerCount(std::chrono::milliseconds idle, Clock::time_point start, WaitFor wait = WaitFor::kTheTarget)
      : idle_(idle), since_(start), wait_(wait) {}
  // `last`, how the last attempt ended, matters while failing.
  void Observe(Clock::time_point now, ChannelPhase phase, AttemptEnd last);
  bool Stalled() const { return counted_ >= idle_; }
  // Under WaitFor::kTheIdleDeadline, the channel has not come up for the
  // idle deadline, whatever its attempts met.
  bool Unreached() const {
    return wait_ == WaitFor::kTheIdleDeadline && (unreached_ >= kUnreachedSpan || counted_ + unreached_ >= idle_ ||
                                                  NeverEnded());
  }
  // Of those, an attempt under way that has not ended a second past the
  // idle deadline: no attempt's end will tell what it met.
  bool NeverEnded() const {
    return wait_ == WaitFor::kTheIdleDeadline && pending_ >= idle_ + std::chrono::seconds(1);
  }
  WaitFor wait() const { return wait_; }
  Clock::duration Counted() const { return counted_; }
  // The time of the attempt under way that may yet count.
  Clock::duration Pending() const { return pending_; }

 private:
  std::chrono::milliseconds idle_;
  Clock::time_point since_;
  WaitFor wait_;
  ChannelPhase phase_ = ChannelPhase::kIdle;
  AttemptEnd last_ = AttemptEnd::kOther;
  Clock::duration pending_{0}, counted_{0};
  Clock::duration unreached_{0};  // of attempts refused or not reached, since the channel was last up
};

// The notice's text, with or without a cause.
std::string WaitingNotice(std::string_view endpoint, std::string_view cause);

// The cause of a server that answered in HTTP/1.x, not gRPC.
inline constexpr std::string_view kNotGRPC = "the server does not speak gRPC; it answers HTTP/1.x";

// The cause in a gRPC status message of a refused pick ("failed to connect
// to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9: Failed to connect
// to remote host: Connection refused"): without the status code and the
// address, each part lower-cased as a sentence goes on; kNotGRPC for an
// HTTP/1.x server.
std::string ConnectionCause(std::string_view grpcMessage);

}  // namespace zolva::platform::connection
