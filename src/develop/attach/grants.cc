#include "develop/attach/grants.h"

#include <algorithm>
#include <cctype>
#include <random>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "develop/attach/attach.h"
#include "develop/attach/guard.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/consent.h"
#include "frame/logger.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

constexpr Duration kFirstBackoff = std::chrono::seconds(15);
constexpr Duration kMaxBackoff = std::chrono::minutes(5);
constexpr Duration kTimerCap = std::chrono::seconds(60);
constexpr Duration kNotSeatLook = std::chrono::seconds(60);

std::string lowered(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmedText(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

Time fromTimestamp(const google::protobuf::Timestamp& ts) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(ts.seconds()) +
                                                         std::chrono::nanoseconds(ts.nanos())));
}

GrantLoop::After systemTimer() {
  return [](Duration d) -> std::function<bool()> {
    auto at = std::chrono::steady_clock::now() + d;
    return [at] { return std::chrono::steady_clock::now() >= at; };
  };
}

Duration doubled(Duration b) { return std::min<Duration>(b * 2, kMaxBackoff); }

}  // namespace

Duration jitterFifth(Duration d) {
  if (d <= Duration::zero()) return d;
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  const int64_t f = d.count() / 5;
  std::uniform_int_distribution<int64_t> r(0, 2 * f);
  std::lock_guard<std::mutex> l(mu);
  return Duration(d.count() - f + r(rng));
}

Duration renewAt(Time minted, Time expiry, Time now) {
  auto life = std::chrono::duration_cast<std::chrono::nanoseconds>(expiry - minted);
  Time a = minted + std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(2 * life.count() / 3));
  Time b = expiry - std::chrono::minutes(10);
  Time at = b < a ? b : a;
  auto left = std::chrono::duration_cast<Duration>(at - now);
  return std::max<Duration>(left, std::chrono::seconds(30));
}

std::string grantRefusal(const GrantResult* r) {
  std::string reason = r ? trimmedText(style::SanitizeStripNewlines(r->reason())) : std::string();
  if (!reason.empty()) return reason;
  auto status = r ? r->status() : GrantResult::STATUS_UNSPECIFIED;
  std::string name = GrantResult::Status_Name(status);
  if (name.empty()) name = std::to_string(int(status));
  return lowered(name);
}

GrantLoop::GrantLoop(std::shared_ptr<Seat> seat, Send send, OnRecord onRecord, Say say, std::function<Time()> now)
    : after(systemTimer()),
      jitter(jitterFifth),
      seat_(std::move(seat)),
      send_(std::move(send)),
      onRecord_(std::move(onRecord)),
      say_(std::move(say)),
      now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

void GrantLoop::deliver(const GrantResult& r) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (pending_) return;
    pending_ = r;
  }
  cv_.notify_all();
}

void GrantLoop::tell(const std::string& text) {
  if (seat_->tell(text) && say_) say_(text);
}

GrantLoop::Woke GrantLoop::waitFor(const Context& ctx, const std::function<bool()>& timer) {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    if (ctx.Done()) return Woke::Ended;
    if (seat_->TakeWake()) return Woke::Kicked;
    if (pending_) {
      pending_.reset();  // an answer to no upload of ours
      return Woke::Stray;
    }
    if (timer && timer()) return Woke::Timer;
    cv_.wait_for(l, poll);
  }
}

std::optional<GrantResult> GrantLoop::awaitResult(const Context& ctx) {
  std::unique_lock<std::mutex> l(mu_);
  while (!pending_) {
    if (ctx.Done()) return std::nullopt;
    cv_.wait_for(l, poll);
  }
  GrantResult r = std::move(*pending_);
  pending_.reset();
  return r;
}

bool GrantLoop::consentChanged(const Context& ctx) {
  if (heldRev == 0 || !seat_->Approved().second) return false;
  auto rec = onRecord_(ctx);
  return rec.ok() && rec->on && rec->revision != heldRev;
}

GrantLoop::Judgement GrantLoop::judge(const Context& ctx, const GrantResult* r, Time minted, Time expiry) {
  const auto status = r ? r->status() : GrantResult::STATUS_UNSPECIFIED;
  switch (status) {
    case GrantResult::STATUS_ACCEPTED:
    case GrantResult::STATUS_SUPERSEDED: {
      if (r->has_expires_at()) expiry = std::max(expiry, fromTimestamp(r->expires_at()));
      if (status == GrantResult::STATUS_ACCEPTED && seat_->accepted() && say_) {
        say_(fmt::format(
            "zolvane: the session's zolva and MCP servers act as you until {}; this attach renews it in the background",
            localClock(expiry)));
      }
      return {renewAt(minted, expiry, now_()), false};
    }
    case GrantResult::STATUS_NOT_CURRENT_ATTACH:
      tell("zolvane: a newer attach to this session renews its delegation grant; this terminal retries while it "
           "stays open");
      return {std::nullopt, false};
    case GrantResult::STATUS_NOT_SHELL:
      logging::WarnContextf(ctx, "grant upload refused STATUS_NOT_SHELL on a shell attach: {}", grantRefusal(r));
      [[fallthrough]];
    case GrantResult::STATUS_NOT_OWNER:
      tell("zolvane: " + grantRefusal(r) + "; this attach uploads no grant");
      return {std::nullopt, true};
    default:
      tell("zolvane: the session refused the delegation grant: " + grantRefusal(r));
      return {std::nullopt, false};
  }
}

void GrantLoop::run(const Context& ctx) {
  Time next{};  // the zero time: due now
  Duration backoff = kFirstBackoff;
  auto reset = [&] {
    next = Time{};
    backoff = kFirstBackoff;
  };
  auto retry = [&] {
    next = now_() + jitter(backoff);
    backoff = doubled(backoff);
  };
  for (;;) {
    Duration wait = next == Time{} ? Duration::zero() : std::chrono::duration_cast<Duration>(next - now_());
    auto [scope, approved] = seat_->Approved();
    if (wait > Duration::zero() || !approved) {
      std::function<bool()> timer;
      if (wait > Duration::zero()) timer = after(std::min(wait, kTimerCap));
      switch (waitFor(ctx, timer)) {
        case Woke::Ended: return;
        case Woke::Kicked: reset(); break;
        case Woke::Stray: break;
        case Woke::Timer:
          // While a renewal is scheduled, a new revision of the zolvane
          // consent entry asks for a fresh grant at once.
          if (now_() < next && consentChanged(ctx)) reset();
          break;
      }
      continue;
    }

    (void)seat_->TakeWake();
    auto rec = onRecord_(ctx);
    if (ctx.Done()) return;
    if (!rec.ok()) {
      retry();
      continue;
    }
    if (!rec->on) {
      heldRev = 0;
      tell("zolvane: approved here, but the session's zolvane credential is not set to your Zolvane identity; turn "
           "it on from the Credentials menu or with `zolva develop SESSION --with zolvane`");
      next = now_() + kNotSeatLook;
      continue;
    }

    Time minted = now_();
    Result<SeatGrant> grant = seat_->Source() ? seat_->Source()->Mint(ctx, scope) : Result<SeatGrant>(ErrNoSeat());
    if (ctx.Done()) return;
    if (!grant.ok()) {
      tell("zolvane: could not renew the session's delegation grant without a login: " +
           style::SanitizeStripNewlines(grant.error().Message()) +
           "; run `zolva auth login` in another terminal and it is retried");
      retry();
      continue;
    }
    seat_->minted(*grant);

    // An approval withdrawn or changed while minting: this grant is stale.
    auto [current, still] = seat_->Approved();
    if (!still || !current.equal(scope)) continue;

    {
      std::lock_guard<std::mutex> l(mu_);
      pending_.reset();
    }
    sv1::AttachRequest req;
    req.mutable_grant()->set_token(grant->Token);
    req.mutable_grant()->set_identity(grant->Identity);
    if (!send_(req).ok()) return;

    auto result = awaitResult(ctx);
    if (!result) return;
    Judgement j = judge(ctx, &*result, minted, grant->Expiry);
    if (j.stop) return;
    if (result->status() == GrantResult::STATUS_NOT_CURRENT_ATTACH) {
      next = now_() + jitter(kFirstBackoff);
    } else if (!j.renew) {
      retry();
    } else {
      heldRev = rec->revision;
      next = now_() + *j.renew;
      backoff = kFirstBackoff;
    }
  }
}

ShellGrants::ShellGrants(std::unique_ptr<GrantLoop> loop, const Context& parent) : loop_(std::move(loop)) {
  auto [ctx, cancel] = WithCancel(parent);
  cancel_ = cancel;
  task_ = std::thread([this, ctx = ctx] { guarded([&] { loop_->run(ctx); }); });
}

ShellGrants::~ShellGrants() { close(); }

void ShellGrants::close() {
  if (cancel_) cancel_();
  if (task_.joinable()) task_.join();
}

std::unique_ptr<ShellGrants> startShellGrants(const Context& ctx, std::shared_ptr<Seat> seat, GrantLoop::Send send,
                                              std::function<Result<sv1::Session>(const Context&)> fetch,
                                              GrantLoop::Say say, std::function<Time()> now) {
  if (!seat) return nullptr;
  GrantLoop::OnRecord onRecord = [fetch = std::move(fetch)](const Context& c) -> Result<GrantLoop::Record> {
    auto s = fetch(c);
    if (!s.ok()) return s.error();
    auto [source, revision] = forwarding::Consented(forwarding::Catalog::Default(), *s, forwarding::kZolvaneHostname);
    return GrantLoop::Record{source == sv1::EndpointConsent::SEAT, revision};
  };
  auto loop = std::make_unique<GrantLoop>(std::move(seat), std::move(send), std::move(onRecord), std::move(say),
                                          std::move(now));
  return std::make_unique<ShellGrants>(std::move(loop), ctx);
}

}  // namespace zolva::develop::attach
