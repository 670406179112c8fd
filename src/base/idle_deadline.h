// The idle deadline of every network read: a peer that sends no answer for
// this long (60 s unless ZOLVA_NETWORK_IDLE_TIMEOUT says otherwise), or
// whose bytes move less than a small floor in that time, ends the call with
// an error naming it, however long the call's own deadline is. A peer that
// is slow but alive keeps the call going; one that accepts and never
// answers, stops in the middle of a body or drips it a byte at a time does
// not.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace zolva::netidle {

inline constexpr char kIdleTimeoutEnv[] = "ZOLVA_NETWORK_IDLE_TIMEOUT";
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{60000};

// Bytes that must move, either way, within one idle deadline for a body to
// count as moving rather than dripping.
inline constexpr int64_t kFloorBytes = 1024;

// The setting: a positive duration ("90s", "1m", "500ms") or whole seconds;
// unset or empty, the default. A value it cannot read is refused by name.
// It is applied in whole seconds, a fraction rounded up, and said as
// applied: "500ms" waits, and says, 1 s.
Result<std::chrono::milliseconds> ReadIdleTimeout();
// The same where an error cannot go: the default for a refused value
// (every channel and transfer refuses one before it connects, so no
// connection waits by the default in its place).
std::chrono::milliseconds IdleTimeout();

// The kinds, for Is(): a peer that went quiet, a body shorter than its
// Content-Length.
const Error& ErrNoAnswer();
const Error& ErrShortBody();

// "no answer from HOST for 60 s".
Error NoAnswer(std::string_view host, std::chrono::milliseconds idle);
// The same for a request that a deadline of its own ended before any
// answer came, after `waited` (in whole seconds from 1 s up).
Error NoAnswerWithin(std::string_view host, Clock::duration waited);
// "short body from HOST: 10 of 1000 bytes" when the peer closed early;
// with a stall, ", then no answer for 60 s" follows (both kinds match).
Error ShortBody(std::string_view host, int64_t got, int64_t declared);
Error StalledBody(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle);
// What ended a transfer that went quiet: a short body when part of a body
// with a known length came, else no answer.
Error Stalled(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle);
// The same for a transfer whose bytes came, but fewer than the floor in the
// deadline: "short body from HOST: 3 of 1000 bytes, then less than 1 KiB in
// 60 s", or "less than 1 KiB from HOST in 60 s" (the no-answer kind too).
Error Dripped(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle);

// The kind of a TLS peer whose certificate failed verification: asking it
// again is refused as surely.
const Error& ErrUntrusted();

// The kind of a request that got no response at all: the connection was
// refused, the host's name resolved to nothing, or the connection was reset
// or closed before any answer came. Asking again may mend it (a service
// restarting, a resolver that failed once, one connection in many dropped),
// so each client tries again as its schedule says.
const Error& ErrNoResponse();

// Beside ErrNoResponse, the kind of a request whose connection was never
// made: refused, or to a name that resolved to nothing. A connection made
// and then reset or closed is not of it.
const Error& ErrNotConnected();

// The kind of a network setting the run cannot use (a wait, a proxy, the
// trust roots), refused by name before a request connects: every request
// that would use it is refused alike.
const Error& ErrUnusableSetting();

// The kind of a request the run did not send: an earlier one took the
// run's verdict on its origin (NotAsked).
const Error& ErrNotAsked();

// The kind, beside its own, of a failure that judged its origin for the
// run (RecordVerdict): the origin, not one of its paths, failed.
const Error& ErrOriginFailed();

// Whether `why` ended a request in a way asking again cannot mend: a peer
// that went quiet is waited for as long once more, and one whose
// certificate failed, a proxy that refused the way to it or answered with
// no HTTP (netproxy::ErrProxyRefused) or a setting it cannot use is refused
// as surely; a request the run's verdict kept from being sent is not sent
// again. Retries stop on it.
bool IsFinal(const Error& why);

// Whether `why`, the failure of a request, judges its origin for the whole
// run: a failure of the origin's own (its certificate, the proxy's refusal
// of the way to it, a setting), one that took or met the verdict on the
// origin (ErrOriginFailed), or a request that verdict turned away. A run of
// lookups stops its remaining entries on it; any other failure is its
// entry's alone.
bool JudgesTheRun(const Error& why);

// Whether `why` ended a request with nothing answered: no response, no
// answer, or a body cut short.
bool Unanswered(const Error& why);

// The verdict a run takes once it has asked all it would, on an origin that
// answered none of its requests, all of which failed with nothing answered:
// `first` of those failures, of ErrOriginFailed too, so the run ends with
// one error naming the origin as a dead one's would. A run of one or two
// requests never meets kSilentRequestsThatJudge failures in a silence, and
// its fallbacks (a wheel's provenance in place of its bundle) are asked
// before this. A caller that counted its own answers (a run of lookups
// over several mirrors) gives the failure; SilentThroughout takes the
// first failure RecordVerdict heard of an origin that has answered nothing
// of the run, and none once it answered any request.
Error JudgedAtEnd(const Error& first);
Error SilentThroughout(std::string_view origin);

// The group of an origin's paths that the requests made under the context
// belong to, as their caller groups them: one scope of a registry, one
// project of an index, which one rule of a proxy or firewall in front of
// the origin may refuse as a whole while the origin serves the rest.
// PathGroupOf gives "" where none was set.
Context WithPathGroup(const Context& ctx, std::string group);
std::string PathGroupOf(const Context& ctx);

// One attempt of a request, as the run's verdict hears of its failure.
struct Attempt {
  // The last attempt of a request the run relies on. A failure with no
  // response on an earlier one, or on one whose answer is optional (a size
  // looked up in passing), tells nothing of its origin.
  bool last = false;
  // When the request's first attempt began: what the origin answered
  // since is weighed against its failure. Unset, the attempt's own start
  // (Started).
  Clock::time_point began{};
  // The group of the origin's paths the request is one of (WithPathGroup).
  // Unset, the request's group is its own.
  std::string group{};
  // The attempt as it starts under `ctx`: its request's first attempt
  // began now unless an earlier one did, and of ctx's group unless it
  // names one.
  Attempt Started(const Context& ctx, Clock::time_point now = Clock::now()) const {
    return {last, began == Clock::time_point{} ? now : began, group.empty() ? PathGroupOf(ctx) : group};
  }
};

// Distinct requests whose failures with no response or no answer meet one
// silence of their origin before the run judges it: three, of two groups
// (Attempt::group) or more. One request that meets silence tells nothing
// for sure (a path the origin never answers, asked while nothing else is),
// and the fallback a failed lookup takes (a wheel's provenance in place of
// its bundle) is asked; nor do requests of one group alone, however many
// (a scope a firewall resets, filling every lookup in flight with its
// retries while nothing else is asked). An origin that went down fails
// every request in flight, and a run's lookups, asked many at a time and
// of many groups, meet three such failures within one retry schedule.
inline constexpr size_t kSilentRequestsThatJudge = 3;
inline constexpr size_t kSilentGroupsThatJudge = 2;

// A run's verdict on its peers, shared by every request of the run: once
// an origin (scheme, host and port) failed as a whole, the run asks it no
// more. An origin is judged by its own silence, never by failures while it
// answers: a failure with no response (on a request's last attempt) or
// with no answer tells of the origin only when the origin has answered
// nothing since that request's first attempt began. While it answers other
// requests, failures at any count are their own requests', as a path it
// cannot serve (a worker that crashes on one name, a proxy's rule against
// one URL, a document it never answers) fails only that path however
// often it is asked. Once kSilentRequestsThatJudge distinct requests of
// kSilentGroupsThatJudge groups have failed so, with no answer from the
// origin between them, it is judged; failures of one group alone wait for
// a request of another to meet the silence too. A
// failure of the origin's own (its certificate, a proxy's refusal of the
// way to it, a setting the run cannot use) judges it at once; any other
// failure (a status, a bad answer) does not count. A proxy's 502, 503 or
// 504 to CONNECT is no refusal: the origin answered nothing to that
// request, as with a reset, and it counts so.
//
// RecordVerdict takes the failed `attempt` of `request` (its method and
// URL) to `origin`, and returns the failure as the caller goes on with it:
// `why`, and of ErrOriginFailed too when it took the verdict or the origin
// was judged already. RecordAnswer tells that the origin answered a request (with any
// status), which ends its silence. VerdictOn gives the error the origin
// was judged with, or none; HasAnswered whether it answered any request of
// the run.
Error RecordVerdict(std::string_view origin, std::string_view request, const Error& why, const Attempt& attempt);
void RecordAnswer(std::string_view origin, Clock::time_point now = Clock::now());
Error VerdictOn(std::string_view origin);
bool HasAnswered(std::string_view origin);
// The error of a request (`request`, its method and URL as shown) that the
// verdict `judged` kept from being sent: "GET URL: not asked, after an
// earlier request" with the verdict's words, of its kinds and ErrNotAsked.
Error NotAsked(const Error& judged, std::string_view request);
// The request (its method and URL as shown) a NotAsked error along the
// chain of `err` names; "" when there is none.
std::string NotAskedRequest(const Error& err);
// The failure a run of lookups reports, `next` having stopped it too and
// `held` being the one kept so far (none at first): the first to come. A
// request the verdict turned away (NotAsked) may come first, before the
// failure that took the verdict or alone when the stop cancelled that
// failure's lookup: it stands for the verdict's failure it carries, so the
// run names its service once.
Error RunStop(const Error& held, const Error& next);

// The host (and port, as written) a URL names, or the text itself when it
// does not parse: the name the errors above give.
std::string HostOf(std::string_view url);

// "60 s", "1.5 s".
std::string Seconds(std::chrono::milliseconds d);

// Watches one transfer from the thread that drives it. The peer's time is
// counted in windows of the idle deadline: a window ends well when the peer
// answers something whole (a response's status line) or when a floor's
// worth of bytes has moved since it began; a window that ends neither way
// has expired. Time the transfer spends paused by its own side (a reader
// busy elsewhere) is not the peer's and is not counted. Every operation
// takes the time it happens at, so that a test can give its own.
class IdleWatch {
 public:
  explicit IdleWatch(std::chrono::milliseconds idle = IdleTimeout(), Clock::time_point now = Clock::now())
      : idle_(idle), since_(now) {}
  // Bytes moved, either way.
  void Moved(int64_t bytes, Clock::time_point now = Clock::now());
  // Byte totals as a transfer counts them; what changed is what moved.
  void Progress(int64_t down, int64_t up, Clock::time_point now = Clock::now());
  // The peer answered something whole: a new window.
  void Answered(Clock::time_point now = Clock::now());
  // Our own side holds the transfer until Resume.
  void Pause(Clock::time_point now = Clock::now());
  void Resume(Clock::time_point now = Clock::now());
  // The peer's share of the current window.
  Clock::duration Quiet(Clock::time_point now = Clock::now()) const;
  bool Expired(Clock::time_point now = Clock::now()) const { return Quiet(now) >= idle_; }
  // Bytes of the current window, fewer than the floor, are still coming:
  // the last came within half the deadline.
  bool Dripping(Clock::time_point now = Clock::now()) const { return bytes_ > 0 && now - lastByte_ < idle_ / 2; }
  std::chrono::milliseconds idle() const { return idle_; }

 private:
  std::chrono::milliseconds idle_;
  Clock::time_point since_;       // when the running part of the window began
  Clock::duration counted_{0};    // the window's time before `since_`
  bool paused_ = false;
  int64_t bytes_ = 0;             // moved in the window
  Clock::time_point lastByte_{};  // when the last of them moved
  int64_t down_ = 0, up_ = 0;     // totals seen by Progress
};

}  // namespace zolva::netidle
