/*
 * Decides when a silent network peer counts as failed, and remembers which origins have failed.
 * IdleWatch measures quiet time from the bytes a transfer reports, and the error builders turn a
 * stall into failures of known kinds. RecordVerdict and RecordAnswer feed one table shared by the
 * process, under its mutex, until an origin is judged. VerdictOn reads that judgment, NotAsked
 * wraps it for a request that is not sent, and RunStop takes it out again.
 */
#include "base/idle_deadline.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/duration.h"
#include "base/gotext.h"
#include "base/net_proxy.h"
#include "base/url.h"

namespace zolva::netidle {

namespace {

std::optional<std::chrono::milliseconds> parseSetting(std::string_view text) {
  if (Result<Duration> d = ParseDuration(text); d.ok()) {
    // Zero and negative durations are refused here and do not go on to the plain number reading.
    if (d->count() <= 0) return std::nullopt;
    // Whole seconds, a fraction rounded up: what the timers apply and the
    // errors say.
    return std::chrono::ceil<std::chrono::seconds>(*d);
  }
  // The upper bound keeps the seconds, times 1000, within the int64 range of milliseconds.
  std::optional<int64_t> seconds = decimal::Parse<int64_t>(text, 1, INT64_MAX / 1000, decimal::Sign::kNone);
  if (!seconds) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

}  // namespace

Result<std::chrono::milliseconds> ReadIdleTimeout() {
  const char* v = std::getenv(kIdleTimeoutEnv);
  // An empty variable counts as unset and is no error.
  if (!v || !*v) return kDefaultIdleTimeout;
  if (std::optional<std::chrono::milliseconds> idle = parseSetting(v)) return *idle;
  return WrapText(ErrUnusableSetting(),
                  fmt::format("invalid {} {}: want a positive duration (90s, 1m30s, 500ms) or whole seconds",
                              kIdleTimeoutEnv, gotext::Quote(v)));
}

// Falls back to the default on an unusable setting without reporting it; ReadIdleTimeout is the
// one that returns the error.
std::chrono::milliseconds IdleTimeout() {
  Result<std::chrono::milliseconds> idle = ReadIdleTimeout();
  return idle.ok() ? *idle : kDefaultIdleTimeout;
}

const Error& ErrNoAnswer() {
  static const Error e = NewError("no answer");
  return e;
}

const Error& ErrNoResponse() {
  static const Error e = NewError("no response");
  return e;
}

const Error& ErrNotConnected() {
  static const Error e = NewError("not connected");
  return e;
}

const Error& ErrUntrusted() {
  static const Error e = NewError("certificate failed verification");
  return e;
}

const Error& ErrUnusableSetting() {
  static const Error e = NewError("a network setting that cannot be used");
  return e;
}

const Error& ErrNotAsked() {
  static const Error e = NewError("not asked");
  return e;
}

const Error& ErrOriginFailed() {
  static const Error e = NewError("the origin failed");
  return e;
}


namespace {

// Failures that tell of the origin itself, whichever path was asked.
bool failsTheOrigin(const Error& why) {
  return Is(why, ErrUntrusted()) || Is(why, netproxy::ErrProxyRefused()) || Is(why, ErrUnusableSetting());
}

}  // namespace

// A lone ErrNoResponse or ErrShortBody is not final. A stalled body is, because StalledBody joins
// ErrNoAnswer to it.
bool IsFinal(const Error& why) {
  return Is(why, ErrNoAnswer()) || failsTheOrigin(why) || Is(why, ErrNotAsked());
}

// Silence on its own does not judge the run; it does once RecordVerdict or JudgedAtEnd has added
// ErrOriginFailed.
bool JudgesTheRun(const Error& why) {
  return failsTheOrigin(why) || Is(why, ErrOriginFailed()) || Is(why, ErrNotAsked());
}

bool Unanswered(const Error& why) {
  return Is(why, ErrNoResponse()) || Is(why, ErrNoAnswer()) || Is(why, ErrShortBody());
}

const Error& ErrShortBody() {
  static const Error e = NewError("short body");
  return e;
}

std::string Seconds(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  std::string text = fmt::format("{:.3f}", static_cast<double>(d.count()) / 1000.0);
  while (text.back() == '0') text.pop_back();
  return text + " s";
}

Error NoAnswer(std::string_view host, std::chrono::milliseconds idle) {
  return WrapText(ErrNoAnswer(), fmt::format("no answer from {} for {}", host, Seconds(idle)));
}

Error NoAnswerWithin(std::string_view host, Clock::duration waited) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited);
  // From one second up the wait is rounded to whole seconds (2600 ms reads "3 s"); below that the
  // milliseconds stay, so 340 ms reads "0.34 s" and not "0 s".
  if (ms >= std::chrono::seconds(1)) ms = std::chrono::round<std::chrono::seconds>(ms);
  return NoAnswer(host, ms);
}

Error ShortBody(std::string_view host, int64_t got, int64_t declared) {
  return WrapText(ErrShortBody(), fmt::format("short body from {}: {} of {} bytes", host, got, declared));
}

Error StalledBody(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle) {
  // Both kinds: the body is short, and the peer went quiet.
  return WrapText(Join({ErrShortBody(), ErrNoAnswer()}),
                  fmt::format("short body from {}: {} of {} bytes, then no answer for {}", host, got, declared,
                              Seconds(idle)));
}

Error Stalled(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle) {
  // A declared length of zero or less gives nothing to measure against, and a body that is
  // complete is not short; both are reported as plain silence.
  if (declared > 0 && got < declared) return StalledBody(host, got, declared, idle);
  return NoAnswer(host, idle);
}

// For a peer that still sends, but less than the floor within the idle time. It carries the same
// kinds as Stalled and differs in its wording.
Error Dripped(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle) {
  const std::string floor = fmt::format("less than {} KiB", kFloorBytes / 1024);
  if (declared > 0 && got < declared) {
    return WrapText(Join({ErrShortBody(), ErrNoAnswer()}),
                    fmt::format("short body from {}: {} of {} bytes, then {} in {}", host, got, declared, floor,
                                Seconds(idle)));
  }
  return WrapText(ErrNoAnswer(), fmt::format("{} from {} in {}", floor, host, Seconds(idle)));
}

// A few bytes do not restart the quiet time: they add up in bytes_, and only reaching kFloorBytes
// does. A slow drip therefore still runs into the deadline, while lastByte_ notes each arrival.
void IdleWatch::Moved(int64_t bytes, Clock::time_point now) {
  if (bytes <= 0) return;
  bytes_ += bytes;
  lastByte_ = now;
  if (bytes_ >= kFloorBytes) Answered(now);
}

// Takes running totals, not increments: 1000 down and 200 up, then 1500 and 250, moves 550 bytes.
// If the totals fall, the negative difference is ignored by Moved and counting goes on from the
// new totals.
void IdleWatch::Progress(int64_t down, int64_t up, Clock::time_point now) {
  const int64_t moved = (down - down_) + (up - up_);
  down_ = down;
  up_ = up;
  Moved(moved, now);
}

// Leaves paused_ as it is: a paused watch stays paused, with its quiet time back at zero.
void IdleWatch::Answered(Clock::time_point now) {
  since_ = now;
  counted_ = Clock::duration{0};
  bytes_ = 0;
}

void IdleWatch::Pause(Clock::time_point now) {
  // A second Pause would otherwise add the span since since_ twice.
  if (paused_) return;
  counted_ += now - since_;
  paused_ = true;
}

void IdleWatch::Resume(Clock::time_point now) {
  if (!paused_) return;
  since_ = now;
  paused_ = false;
}

// Paused time is left out: started at 0 s, paused at 10 s, resumed at 25 s and asked at 30 s, it
// gives 10 + 5 = 15 s.
Clock::duration IdleWatch::Quiet(Clock::time_point now) const {
  return paused_ ? counted_ : counted_ + (now - since_);
}

namespace {

// The mutex guards every map here. std::less<> lets them be searched by string_view without
// building a string.
struct Verdicts {
  std::mutex mu;
  std::map<std::string, Error, std::less<>> judged;  // by origin
  // By origin, when it last answered a request of the run.
  std::map<std::string, Clock::time_point, std::less<>> answered;
  // By origin, the distinct requests that failed with no response or no
  // answer in its silence since it last answered, and their groups.
  struct Silence {
    std::set<std::string> requests, groups;
  };
  std::map<std::string, Silence, std::less<>> silent;
  // By origin, the first such failure, while it has answered nothing.
  std::map<std::string, Error, std::less<>> firstSilent;
};

Verdicts& verdicts() {
  // Allocated once and never freed, so a thread still running during exit can use it.
  static Verdicts* v = new Verdicts;
  return *v;
}

// `why`, of the kind `kind` too.
Error alsoOf(const Error& kind, const Error& why) {
  if (Is(why, kind)) return why;
  return WrapText(Join({kind, why}), why.Message());
}

// The key of a request's path group among a context's values.
constexpr char kPathGroupKey = 0;

}  // namespace

Context WithPathGroup(const Context& ctx, std::string group) { return ctx.WithValue(&kPathGroupKey, std::move(group)); }

std::string PathGroupOf(const Context& ctx) {
  const std::string* group = ctx.ValueAs<std::string>(&kPathGroupKey);
  return group ? *group : std::string();
}

// Returns the error the caller should go on with: `why` itself, or `why` marked ErrOriginFailed
// once silence has condemned the origin.
Error RecordVerdict(std::string_view origin, std::string_view request, const Error& why, const Attempt& attempt) {
  if (origin.empty() || !why) return why;
  // No answer counts on any attempt, but no response counts only on the last, when no retry can
  // still succeed.
  const bool counts = Is(why, ErrNoAnswer()) || (attempt.last && Is(why, ErrNoResponse()));
  if (!counts && !failsTheOrigin(why)) return why;
  Verdicts& v = verdicts();
  std::lock_guard<std::mutex> held(v.mu);
  // The first verdict stands and is not replaced. Later silent failures are only marked as
  // belonging to it.
  if (auto judged = v.judged.find(origin); judged != v.judged.end())
    return counts ? alsoOf(ErrOriginFailed(), why) : why;
  // A failure of the origin itself, such as a refused certificate, judges at once without waiting
  // for a second request.
  if (!counts) {
    v.judged.emplace(std::string(origin), why);
    return why;
  }
  // The origin answered another request while this one was asked: the
  // failure is this request's own.
  if (auto last = v.answered.find(origin); last != v.answered.end() && last->second >= attempt.began) return why;
  // emplace keeps the earliest failure, which SilentThroughout reports later.
  if (v.answered.find(origin) == v.answered.end()) v.firstSilent.emplace(std::string(origin), why);
  auto silence = v.silent.find(origin);
  if (silence == v.silent.end()) silence = v.silent.emplace(std::string(origin), Verdicts::Silence()).first;
  // Both are sets, so retries of one request add nothing. A request without a path group stands as
  // a group of its own.
  silence->second.requests.emplace(request);
  silence->second.groups.emplace(attempt.group.empty() ? std::string(request) : attempt.group);
  if (silence->second.requests.size() < kSilentRequestsThatJudge) return why;
  // Both thresholds must be met: many requests under one path group do not condemn the whole
  // origin.
  if (silence->second.groups.size() < kSilentGroupsThatJudge) return why;
  Error judged = alsoOf(ErrOriginFailed(), why);
  v.judged.emplace(std::string(origin), judged);
  // No longer needed, since the lookup in judged above now returns first.
  v.silent.erase(silence);
  return judged;
}

void RecordAnswer(std::string_view origin, Clock::time_point now) {
  Verdicts& v = verdicts();
  std::lock_guard<std::mutex> held(v.mu);
  // Silence must be unbroken to count, so an answer drops what was gathered. A verdict already
  // reached stays.
  if (auto silence = v.silent.find(origin); silence != v.silent.end()) v.silent.erase(silence);
  auto last = v.answered.find(origin);
  if (last == v.answered.end()) {
    v.answered.emplace(std::string(origin), now);
  } else if (now > last->second) {
    last->second = now;
  }
}

bool HasAnswered(std::string_view origin) {
  Verdicts& v = verdicts();
  std::lock_guard<std::mutex> held(v.mu);
  return v.answered.find(origin) != v.answered.end();
}

Error VerdictOn(std::string_view origin) {
  Verdicts& v = verdicts();
  std::lock_guard<std::mutex> held(v.mu);
  auto it = v.judged.find(origin);
  return it == v.judged.end() ? Error() : it->second;
}

Error JudgedAtEnd(const Error& first) { return first ? alsoOf(ErrOriginFailed(), first) : first; }

Error SilentThroughout(std::string_view origin) {
  Verdicts& v = verdicts();
  std::lock_guard<std::mutex> held(v.mu);
  // firstSilent may still hold a failure from before the first answer, so this test has to come
  // first.
  if (v.answered.find(origin) != v.answered.end()) return Error();
  auto first = v.firstSilent.find(origin);
  return first == v.firstSilent.end() ? Error() : JudgedAtEnd(first->second);
}

namespace {

// A request the verdict kept from being sent, and the verdict's failure.
class notAskedNode : public ErrorNode {
 public:
  notAskedNode(const Error& judged, std::string_view request) : judged_(judged), request_(request) {}
  std::string Message() const override {
    return fmt::format("{}: not asked, after an earlier request: {}", request_, judged_.Message());
  }
  // RunStop relies on this order and count: the kind first, the verdict's failure second.
  std::vector<Error> Causes() const override { return {ErrNotAsked(), judged_}; }
  const std::string& request() const { return request_; }

 private:
  Error judged_;
  std::string request_;
};

}  // namespace

Error NotAsked(const Error& judged, std::string_view request) {
  return Error(std::make_shared<notAskedNode>(judged, request));
}

std::string NotAskedRequest(const Error& err) {
  const notAskedNode* node = err.As<notAskedNode>();
  return node ? node->request() : std::string();
}

Error RunStop(const Error& held, const Error& next) {
  // A failure already held wins, and one that is not ErrNotAsked passes unchanged.
  if (held || !Is(next, ErrNotAsked())) return held ? held : next;
  // NotAsked joins the kind with the verdict's failure.
  for (const Error& e : next.Chain()) {
    const std::vector<Error> causes = e.Causes();
    // Gives the failure behind the verdict, so the run ends on its cause and not on a request that
    // was skipped.
    if (causes.size() == 2 && causes[0] == ErrNotAsked()) return causes[1];
  }
  return next;
}

std::string HostOf(std::string_view url) {
  Result<URL> u = ParseURL(url);
  // Text that does not parse, or has no host, is returned whole, so a message still names
  // something.
  if (!u.ok() || u->host.empty()) return std::string(url);
  return u->host;
}

}  // namespace zolva::netidle
