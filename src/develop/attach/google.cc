#include "develop/attach/google.h"

#include <random>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "develop/attach/guard.h"
#include "develop/attach/narrator.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/consent.h"
#include "frame/logger.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using Result_ = sv1::AttachResponse::GoogleCredentialResult;
using Mode = sv1::AttachResponse::GoogleCredentialRequest;

constexpr Duration kConsentLook = std::chrono::seconds(2);
constexpr Duration kGetLimit = std::chrono::seconds(10);
constexpr Duration kMaxBackoff = std::chrono::seconds(60);

class HostADC final : public GoogleADC {
 public:
  Result<googleadc::ADC> Read(const Context& ctx) override { return googleadc::Read(ctx); }
  Result<googleadc::Access> Mint(const Context& ctx) override { return googleadc::Mint(ctx); }
  Result<googleadc::Access> MintRefresh(const Context& ctx, const googleadc::Refresh& r) override {
    return r.Mint(ctx);
  }
};

// A duration moved by up to a fifth either way.
Duration jitterFifth(Duration d) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> f(0.8, 1.2);
  return Duration(int64_t(double(d.count()) * f(rng)));
}

Time fromTimestamp(const google::protobuf::Timestamp& ts) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(ts.seconds()) +
                                                         std::chrono::nanoseconds(ts.nanos())));
}

}  // namespace

std::shared_ptr<GoogleADC> hostADC() { return std::make_shared<HostADC>(); }

void GoogleNotes::took(bool refresh, Time expiry) {
  std::lock_guard<std::mutex> l(mu_);
  refresh_ = refresh;
  expiry_ = refresh ? Time{} : expiry;
  if (refresh) deadRefresh_ = false;
}

void GoogleNotes::refreshDead() {
  std::lock_guard<std::mutex> l(mu_);
  deadRefresh_ = true;
}

bool GoogleNotes::holdsRefresh() const {
  std::lock_guard<std::mutex> l(mu_);
  return refresh_;
}

bool GoogleNotes::tell(const std::string& line) {
  std::lock_guard<std::mutex> l(mu_);
  return told_.insert(line).second;
}

bool GoogleNotes::unannounced() const {
  std::lock_guard<std::mutex> l(mu_);
  return !announced_ || !told_.empty();
}

bool GoogleNotes::recovering() const {
  std::lock_guard<std::mutex> l(mu_);
  return !told_.empty();
}

bool GoogleNotes::accepted() {
  std::lock_guard<std::mutex> l(mu_);
  bool was = !announced_ || !told_.empty();
  announced_ = true;
  told_.clear();
  return was;
}

bool GoogleNotes::fallBack() {
  std::lock_guard<std::mutex> l(mu_);
  bool first = !fellBack_;
  fellBack_ = true;
  return first;
}

std::string GoogleNotes::keepsWorking(Time until, bool keepRunning) const {
  std::lock_guard<std::mutex> l(mu_);
  if (refresh_) return "gcp keeps working until the session parks";
  if (expiry_ == Time{} && deadRefresh_) {
    return "gcp does not work in the session: your Google refresh token mints no access token; reattach after "
           "`gcloud auth application-default login`";
  }
  if (expiry_ != Time{} && (keepRunning || expiry_ < until)) {
    std::string head = "gcp stops at " + localClock(expiry_) + ", when the last access token sent expires; ";
    if (fellBack_ || deadRefresh_) {
      return head + "reattach to renew it, after `gcloud auth application-default login` so a kept session can "
                    "take a working refresh token";
    }
    return head + "reattach to renew it, and next time detach with ~. and keep it running, not by exiting the "
                  "shell, so it takes your refresh token";
  }
  return "";
}

Result<sv1::AttachRequest::GoogleCredential> adcCredential(const Context& ctx, GoogleADC& adc, bool refresh,
                                                           const std::function<void()>& fellBack) {
  sv1::AttachRequest::GoogleCredential cred;
  if (refresh) {
    auto read = adc.Read(ctx);
    if (!read.ok()) return read.error();
    if (auto r = read->UserRefresh(); r && !r->RefreshToken.empty()) {
      cred.set_account(r->Account);
      auto* out = cred.mutable_refresh();
      out->set_refresh_token(r->RefreshToken);
      out->set_client_id(r->ClientID);
      out->set_client_secret(r->ClientSecret);
      return cred;
    }
    if (fellBack) fellBack();
  }
  auto minted = adc.Mint(ctx);
  if (!minted.ok()) return minted.error();
  if (!minted->Expiry.set) return NewError("the access token names no expiry");
  cred.set_account(minted->Account);
  auto* access = cred.mutable_access();
  access->set_token(minted->Token);
  access->mutable_expiry()->set_seconds(minted->Expiry.sec);
  access->mutable_expiry()->set_nanos(minted->Expiry.nsec);
  return cred;
}

std::string googleRefusal(const Result_& r) {
  std::string reason = style::SanitizeStripNewlines(r.reason());
  return reason.empty() ? Result_::Status_Name(r.status()) : reason;
}

GoogleLoop::GoogleLoop(GRPCAttacher& a, const Context& ctx, std::string name, bool refresh, SendFunc send,
                       std::function<void(const std::string&)> say, BannerBlock* banner)
    : PushLoop(a, ctx), name_(std::move(name)), refresh_(refresh), send_(std::move(send)), say_(std::move(say)),
      banner_(banner) {
  adc_ = a.googleADC ? a.googleADC : hostADC();
  notes_ = &a.googleNotes();
  if (banner_) settle_ = banner_->expect();
  start([this] { run(); });
}

GoogleLoop::~GoogleLoop() { stop(); }

void GoogleLoop::offer(const Result_& r) { (void)offerAnswer(r); }

bool GoogleLoop::waitUntil(Time at) {
  // A keep request wants the refresh token, at once.
  return PushLoop::waitUntil(at, [this] {
    refresh_ = true;
    return true;
  });
}

bool GoogleLoop::consented() {
  auto [gctx, cancel] = WithTimeout(ctx_, kGetLimit);
  auto s = a_.get(gctx, name_);
  cancel();
  if (!s.ok()) return false;
  return forwarding::LaptopServes(forwarding::Catalog::Default(), *s, forwarding::kGCPHostname);
}

void GoogleLoop::tell(const std::string& line) {
  if (notes_->tell(line) && say_) say_(line);
}

std::string GoogleLoop::who() const {
  std::string w = style::SanitizeStripNewlines(account_);
  return w.empty() ? "you" : w;
}

std::string GoogleLoop::attemptLine() const {
  if (refresh_) {
    return fmt::format(
        "gcp: sending your refresh token so the session reaches Google as {}; once taken, the guest's proxy keeps it "
        "until the session parks",
        who());
  }
  return fmt::format(
      "gcp: sending an access token from this laptop so the session reaches Google as {}; renewed while attached",
      who());
}

std::string GoogleLoop::acceptedLine() const {
  if (refresh_) {
    return fmt::format(
        "gcp: the session reaches Google as {} with your refresh token, which the guest's proxy keeps until the "
        "session parks",
        who());
  }
  return fmt::format(
      "gcp: the session reaches Google as {} with an access token from this laptop, renewed while attached", who());
}

Result<sv1::AttachRequest> GoogleLoop::credential() {
  auto cred = adcCredential(ctx_, *adc_, refresh_, [this] {
    if (notes_->fallBack() && say_) {
      say_("gcp: your Google ADC has no refresh token, so Google access in this session stops about an hour after "
           "you detach; `gcloud auth application-default login` gives it one");
    }
  });
  if (!cred.ok()) return cred.error();
  if (cred->has_refresh()) {
    googleadc::Refresh r{cred->account(), cred->refresh().refresh_token(), cred->refresh().client_id(),
                         cred->refresh().client_secret()};
    auto minted = adc_->MintRefresh(ctx_, r);
    if (!minted.ok()) {
      notes_->refreshDead();
      return WrapText(minted.error(),
                      "your Google refresh token mints no access token: " + minted.error().Message());
    }
  }
  account_ = cred->account();
  if (cred->has_access()) {
    refresh_ = false;
    expiry_ = fromTimestamp(cred->access().expiry());
  }
  sv1::AttachRequest req;
  *req.mutable_google_credential() = std::move(*cred);
  return req;
}

void GoogleLoop::run() {
  Time next{};
  Duration b = std::chrono::seconds(2);
  for (;;) {
    if (!waitUntil(next)) return;
    // The laptop's Google credential goes only where the owner chose the
    // laptop as its source; look again every 2 s until then.
    while (!consented()) {
      settle();
      // Nothing may be sent: keep requests are answered as they come.
      keeps_.answer();
      while (keeps_.take()) keeps_.answer();
      if (ctx_.Done()) return;
      (void)a_.sleep(ctx_, kConsentLook);
      if (ctx_.Done()) return;
    }
    auto req = credential();
    if (ctx_.Done()) return;
    Duration b2 = std::min<Duration>(b * 2, kMaxBackoff);
    if (!req.ok()) {
      logging::DebugContext(ctx_, "gcp: reading the laptop's Google credential failed; retrying", "refresh", refresh_);
      tell("gcp: could not read your Google credential: " + style::SanitizeStripNewlines(req.error().Message()) +
           "; run `gcloud auth application-default login` and it is retried");
      settle();
      keeps_.answer();
      next = a_.clock() + jitterFifth(b);
      b = b2;
      continue;
    }
    bool heralded = false;
    if (notes_->unannounced() && banner_ && banner_->herald(attemptLine())) {
      heralded = true;
      promised_ = acceptedLine();
    }
    settle();
    if (!send_(*req).ok()) return;
    req->Clear();  // the secret is not kept after sending
    auto res = answer();
    if (!res) return;
    logging::DebugContext(ctx_, "gcp: the session answered the Google credential", "status",
                          Result_::Status_Name(res->status()), "refresh", refresh_);
    std::string refusal = googleRefusal(*res);
    switch (res->status()) {
      case Result_::STATUS_ACCEPTED: {
        notes_->took(refresh_, expiry_);
        keeps_.answer();
        bool recovering = notes_->recovering();
        bool first = notes_->accepted();
        std::string line = acceptedLine();
        std::string promised = std::move(promised_);
        promised_.clear();
        if (banner_) {
          if (!heralded && (recovering || (!promised.empty() && promised != line)) && say_) say_(line);
        } else if (first && say_) {
          say_(line);
        }
        if (refresh_) return;
        next = std::max(expiry_ - std::chrono::minutes(10), a_.clock() + std::chrono::seconds(30));
        b = std::chrono::seconds(2);
        break;
      }
      case Result_::STATUS_NOT_CURRENT_ATTACH:
        if (!promised_.empty()) {
          promised_.clear();
          tell("gcp: a newer attach to this session sends its Google credential, so the session did not take this "
               "laptop's; it is asked again while this attach stays open");
        }
        keeps_.answer();
        next = a_.clock() + jitterFifth(std::chrono::seconds(60));
        break;
      case Result_::STATUS_NOT_CONSENTED:
      case Result_::STATUS_INVALID:
        promised_.clear();
        tell("gcp: the session refused your Google credential: " + refusal + "; this attach sends no more");
        return;
      case Result_::STATUS_GUEST_UNAVAILABLE:
      case Result_::STATUS_UNAVAILABLE:
        if (!promised_.empty()) {
          promised_.clear();
          tell("gcp: the session could not take your Google credential now: " + refusal + "; it is retried");
        }
        keeps_.answer();
        next = a_.clock() + jitterFifth(b);
        b = b2;
        break;
      default:
        if (res->status() == Result_::STATUS_WRONG_MODE && refresh_) {
          refresh_ = false;
          next = Time{};
          b = std::chrono::seconds(2);
          break;
        }
        if (!promised_.empty()) {
          promised_.clear();
          tell("gcp: the session did not take your Google credential: " + refusal + "; this attach sends no more");
        }
        return;
    }
  }
}

std::shared_ptr<GoogleLoop> startShellGoogle(GRPCAttacher& a, const Context& ctx, const std::string& name,
                                             const Mode* request, SendFunc send,
                                             std::function<void(const std::string&)> say, BannerBlock* banner) {
  if (!request || (request->mode() != Mode::MODE_ACCESS_TOKEN && request->mode() != Mode::MODE_REFRESH_TOKEN)) {
    a.googleNotes().took(false, Time{});
    return nullptr;
  }
  return std::make_shared<GoogleLoop>(a, ctx, name, request->mode() != Mode::MODE_ACCESS_TOKEN, std::move(send),
                                      std::move(say), banner);
}

void GoogleSlot::start(GRPCAttacher& a, const Context& ctx, const std::string& name, const Mode* request,
                       SendFunc send, std::function<void(const std::string&)> say, BannerBlock* banner) {
  close();
  published_ = &a;
  running_ = startShellGoogle(a, ctx, name, request, std::move(send), std::move(say), banner);
  a.publishGoogle(running_);
}

void GoogleSlot::offer(const Result_& r) {
  if (running_) running_->offer(r);
}

void GoogleSlot::close() {
  if (published_) published_->publishGoogle(nullptr);
  if (running_) running_->stop();
  running_.reset();
}

}  // namespace zolva::develop::attach
