#include "develop/attach/model.h"

#include <openssl/sha.h>

#include <random>

#include <fmt/format.h>

#include "base/timefmt.h"
#include "develop/attach/guard.h"
#include "develop/attach/narrator.h"
#include "develop/forwarding/gate.h"
#include "develop/laptop/claude.h"
#include "frame/logger.h"
#include "frame/sanitize.h"

namespace zolva::develop::attach {

namespace {

using MResult = sv1::AttachResponse::ModelCredentialResult;
using Anthropic = sv1::AttachRequest::ModelCredential::Anthropic;

constexpr Duration kReadLimit = std::chrono::seconds(10);
constexpr Duration kRenewal = std::chrono::minutes(10);

// The credential expired on the laptop.
class ExpiredError final : public ErrorNode {
 public:
  ExpiredError(bool stored, std::string what, Time at) : stored(stored), what(std::move(what)), at(at) {}
  std::string Message() const override {
    zolva::Time t;
    t.sec = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    t.set = true;
    return what + " expired at " + FormatRFC3339(t);
  }
  bool stored;
  std::string what;
  Time at;
};

Duration jitterFifth(Duration d) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> f(0.8, 1.2);
  return Duration(int64_t(double(d.count()) * f(rng)));
}

std::string shortName(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string tail = slash == std::string::npos ? name : name.substr(slash + 1);
  return tail.substr(0, 8);
}

}  // namespace

const Error& errNothingToSend() {
  static const Error e = NewError("nothing to send");
  return e;
}

ClaudeSource claudeSourceOf(std::shared_ptr<const laptop::Claude> claude) {
  return [claude](const Context& ctx) -> Result<ClaudeKey> {
    auto got = claude->Get(ctx);
    if (!got.ok()) return got.error();
    ClaudeKey k;
    k.Secret = got->Secret;
    if (got->ExpiresAt.set) {
      k.Expiry = Time(std::chrono::duration_cast<Time::duration>(got->ExpiresAt.UTC().time_since_epoch()));
    }
    k.Source = int(got->Source());
    k.Where = got->Where();
    k.Recheck = got->Recheck();
    return k;
  };
}

bool ModelState::tell(const std::string& line) {
  std::lock_guard<std::mutex> l(mu_);
  return told_.insert(line).second;
}

bool ModelState::unannounced() const {
  std::lock_guard<std::mutex> l(mu_);
  return !announced_ || !told_.empty();
}

bool ModelState::recovering() const {
  std::lock_guard<std::mutex> l(mu_);
  return !told_.empty();
}

bool ModelState::took(const std::string& what, Time sent, Time expiry) {
  std::lock_guard<std::mutex> l(mu_);
  bool was = !announced_ || !told_.empty();
  announced_ = true;
  nothing_ = tooOld_ = false;
  what_ = what;
  sent_ = sent;
  expiry_ = expiry;
  told_.clear();
  return was;
}

bool ModelState::acceptReason(const std::string& reason) {
  std::lock_guard<std::mutex> l(mu_);
  if (reason == reason_) return false;
  reason_ = reason;
  return !reason.empty();
}

void ModelState::found(bool ok) {
  std::lock_guard<std::mutex> l(mu_);
  nothing_ = !ok;
}

bool ModelState::warnExpiring(Time expiry) {
  std::lock_guard<std::mutex> l(mu_);
  if (expiry == warned_) return false;
  warned_ = expiry;
  return true;
}

void ModelState::stopped() {
  std::lock_guard<std::mutex> l(mu_);
  what_.clear();
  sent_ = expiry_ = Time{};
  nothing_ = tooOld_ = announced_ = false;
  reason_.clear();
  told_.clear();
}

void ModelState::hostTooOld() {
  std::lock_guard<std::mutex> l(mu_);
  tooOld_ = true;
}

bool ModelState::needsRestart() const {
  std::lock_guard<std::mutex> l(mu_);
  return tooOld_;
}

std::string ModelState::keepsWorking() const {
  Time sent, expiry;
  {
    std::lock_guard<std::mutex> l(mu_);
    sent = sent_;
    expiry = expiry_;
  }
  if (sent == Time{}) return "";
  if (expiry == Time{}) return "claude keeps working until the session parks";
  return "claude keeps working until " + localClock(expiry) + ", when the last token sent expires; reattach to renew";
}

Time nextModelRead(Time now, const ModelPush& push) {
  std::optional<Time> next;
  if (push.recheck > Duration::zero()) next = now + push.recheck;
  if (push.expiry != Time{}) {
    Time renew = push.expiry - kRenewal;
    if (now < renew) {
      next = next ? std::min(*next, renew) : renew;
    } else if (now < push.expiry) {
      next = now + std::chrono::seconds(60);
    }
  }
  if (!next) next = now + std::chrono::minutes(5);
  return std::max(*next, now + std::chrono::seconds(30));
}

std::string modelRefusal(const MResult& r) {
  std::string reason = style::SanitizeStripNewlines(r.reason());
  return reason.empty() ? MResult::Status_Name(r.status()) : reason;
}

ModelLoop::ModelLoop(GRPCAttacher& a, const Context& ctx, const std::string& name, SendFunc send,
                     std::function<void(const std::string&)> say, BannerBlock* banner)
    : a_(a), send_(std::move(send)), say_(std::move(say)), banner_(banner), state_(&a.modelState()) {
  auto [c, cancel] = WithCancel(ctx);
  ctx_ = c;
  cancel_ = cancel;
  const Options& o = a.options();
  if (o.Screen && o.Escape) {
    change_ = std::string(1, o.Escape) + ". → Credentials";
    restart_ = "restart it: Ctrl+] → Restart the host (or Ctrl+] → Park now, and attach again)";
  } else {
    change_ = "zolva develop creds " + shortName(name);
    restart_ = "detach and wait for it to park, then attach again (" + ReturnCommand(name) + ")";
  }
  if (banner_) settle_ = banner_->expect();
  task_ = std::thread([this] {
    guarded([&] {
      run();
      settle();
    });
  });
}

ModelLoop::~ModelLoop() { stop(); }

void ModelLoop::stop() {
  cancel_();
  cv_.notify_all();
  if (task_.joinable()) task_.join();
}

bool ModelLoop::offer(const MResult& r) {
  std::lock_guard<std::mutex> l(mu_);
  if (!results_.empty()) return false;
  results_.push_back(r);
  cv_.notify_all();
  return true;
}

std::optional<MResult> ModelLoop::result() {
  std::unique_lock<std::mutex> l(mu_);
  while (results_.empty()) {
    if (ctx_.Done()) return std::nullopt;
    cv_.wait_for(l, std::chrono::milliseconds(50));
  }
  MResult r = results_.front();
  results_.pop_front();
  return r;
}

bool ModelLoop::waitUntil(Time at) {
  Duration left = std::chrono::duration_cast<Duration>(at - a_.clock());
  if (left > Duration::zero()) (void)a_.sleep(ctx_, left);
  std::lock_guard<std::mutex> l(mu_);
  results_.clear();  // nothing is in flight: a late answer
  return !ctx_.Done();
}

void ModelLoop::settle() {
  if (!settle_) return;
  auto f = std::move(settle_);
  settle_ = nullptr;
  f();
}

void ModelLoop::tell(const std::string& line) {
  if (state_->tell(line) && say_) say_(line);
}

Result<ModelPush> ModelLoop::read() {
  const ClaudeSource& source = a_.options().Claude;
  if (!source) return errNothingToSend();
  auto [rctx, cancel] = WithTimeout(ctx_, kReadLimit);
  auto got = source(rctx);
  bool late = rctx.Done() && !ctx_.Done();
  cancel();
  if (late) return Errorf("reading it took longer than {}", FormatDuration(kReadLimit));
  if (!got.ok()) {
    if (Is(got.error(), laptop::ErrNoClaudeLogin())) return errNothingToSend();
    return got.error();
  }
  ModelPush p;
  std::string desc = style::SanitizeStripNewlines(got->Where);
  p.stored = got->Source == Anthropic::SOURCE_STORED_LOGIN;
  p.what = p.stored ? "your Claude login" : desc;
  if (got->Expiry != Time{} && a_.clock() >= got->Expiry) {
    return Error(std::make_shared<ExpiredError>(p.stored, desc, got->Expiry));
  }
  auto* anthropic = p.frame.mutable_model_credential()->mutable_anthropic();
  anthropic->set_secret(got->Secret);
  anthropic->set_source(Anthropic::Source(got->Source));
  if (got->Expiry != Time{}) {
    anthropic->mutable_expiry()->set_seconds(
        std::chrono::duration_cast<std::chrono::seconds>(got->Expiry.time_since_epoch()).count());
  }
  SHA256(reinterpret_cast<const unsigned char*>(got->Secret.data()), got->Secret.size(), p.sum.data());
  p.expiry = got->Expiry;
  p.recheck = got->Recheck;
  if (p.stored) {
    std::string store = desc.rfind("keychain", 0) == 0 ? "keychain" : desc;
    p.where = "this laptop's Claude login (" + store + ")";
  } else {
    p.where = desc + " from this laptop";
  }
  return p;
}

std::string ModelLoop::readFailure(const Error& err) const {
  if (Is(err, errNothingToSend())) {
    return "claude: nothing to send — no Claude login or Google credentials on this laptop; run claude and log in, "
           "or gcloud auth application-default login (change: " +
           change_ + ")";
  }
  if (const auto* e = err.As<ExpiredError>()) {
    if (e->stored) {
      return "claude: your Claude login on this laptop expired at " + localClock(e->at) +
             "; run claude here once to refresh it";
    }
    return "claude: the credential " + e->what + " gave expired at " + localClock(e->at) + "; it is asked again";
  }
  return "claude: could not read this laptop's credential: " + style::SanitizeStripNewlines(err.Message()) +
         "; run claude and log in and it is retried";
}

std::string ModelLoop::attemptLine(const ModelPush& p) const {
  std::string hint = " (change: " + change_ + ")";
  if (p.expiry == Time{}) {
    return "claude: sending " + p.where + " for Anthropic; once taken, the session keeps it until it parks" + hint;
  }
  return "claude: sending " + p.where + " for Anthropic, good until " + localClock(p.expiry) +
         "; renewed while attached" + hint;
}

std::string ModelLoop::acceptedLine(const ModelPush& p) const {
  std::string hint = " (change: " + change_ + ")";
  if (p.expiry == Time{}) return "claude: Anthropic, with " + p.where + "; the session keeps it until it parks" + hint;
  return "claude: Anthropic, with " + p.where + "; good until " + localClock(p.expiry) + ", renewed while attached" +
         hint;
}

void ModelLoop::run() {
  Time next{};
  std::optional<std::array<unsigned char, 32>> last;
  Duration b = std::chrono::seconds(2);
  for (;;) {
    if (!waitUntil(next)) return;
    if (!a_.pushesModel()) {
      settle();
      last.reset();  // sent again once allowed
      next = a_.clock() + std::chrono::seconds(2);
      continue;
    }
    auto push = read();
    if (ctx_.Done()) return;
    Time t = a_.clock();
    Duration b2 = std::min<Duration>(b * 2, std::chrono::seconds(60));
    if (!push.ok()) {
      state_->found(!Is(push.error(), errNothingToSend()));
      logging::DebugContext(ctx_, "claude: reading the laptop's model credential failed; retrying", "vertex", false);
      tell(readFailure(push.error()));
      settle();
      if (push.error().As<ExpiredError>()) {
        next = t + std::chrono::seconds(60);
      } else {
        next = t + jitterFifth(b);
        b = b2;
      }
      continue;
    }
    state_->found(true);
    if (!last || *last != push->sum) {
      bool heralded = false;
      if (state_->unannounced() && banner_ && banner_->herald(attemptLine(*push))) {
        heralded = true;
        promised_ = acceptedLine(*push);
      }
      settle();
      sv1::AttachRequest frame = std::move(push->frame);
      push->frame.Clear();
      Status sent = send_(frame);
      frame.Clear();  // the secret is not kept after sending
      if (!sent.ok()) return;
      ++sends_;
      auto res = result();
      if (!res) return;
      logging::DebugContext(ctx_, "claude: the session answered the model credential", "status",
                            MResult::Status_Name(res->status()), "vertex", false);
      std::string promised = std::move(promised_);
      promised_.clear();
      std::string refusal = modelRefusal(*res);
      switch (res->status()) {
        case MResult::STATUS_ACCEPTED: {
          bool recovering = state_->recovering();
          bool first = state_->took(push->what, t, push->expiry);
          std::string line = acceptedLine(*push);
          if (banner_) {
            if (!heralded && (recovering || (!promised.empty() && promised != line)) && say_) say_(line);
          } else if (first && say_) {
            say_(line);
          }
          std::string reason = style::SanitizeStripNewlines(res->reason());
          if (state_->acceptReason(reason) && say_) say_("claude: " + reason);
          last = push->sum;
          b = std::chrono::seconds(2);
          break;
        }
        case MResult::STATUS_NOT_CURRENT_ATTACH:
        case MResult::STATUS_NOT_SHELL:
          if (!promised.empty()) {
            tell("claude: another attach to this session sends its credential, so the session did not take this "
                 "laptop's; it is asked again while this attach stays open");
          }
          next = t + jitterFifth(std::chrono::seconds(60));
          continue;
        case MResult::STATUS_NOT_CONSENTED:
        case MResult::STATUS_INVALID:
        case MResult::STATUS_WRONG_PROVIDER:
          tell("claude: the session refused this laptop's credential: " + refusal + "; this attach sends no more");
          return;
        case MResult::STATUS_GUEST_UNAVAILABLE:
        case MResult::STATUS_UNAVAILABLE:
          tell("claude: the session could not take this laptop's credential now: " + refusal + "; it is retried");
          next = t + jitterFifth(b);
          b = b2;
          continue;
        case MResult::STATUS_HOST_TOO_OLD:
          state_->hostTooOld();
          tell("claude: this session's host was started before zolva could send it model credentials, so Claude "
               "in it gets no model; " +
               restart_ + " to move it to a current host");
          return;
        default:
          if (!promised.empty()) {
            tell("claude: the session did not take this laptop's credential: " + refusal +
                 "; this attach sends no more");
          }
          return;
      }
    } else if (push->stored && push->expiry != Time{} && t < push->expiry && t >= push->expiry - kRenewal &&
               state_->warnExpiring(push->expiry) && say_) {
      say_("claude: your Claude login on this laptop expires at " + localClock(push->expiry) +
           " and hasn't been refreshed; run claude here once to refresh it, or Claude in the session stops then");
    }
    next = nextModelRead(t, *push);
  }
}

void ModelSlot::start(GRPCAttacher& a, const Context& ctx, const std::string& name,
                      const sv1::AttachResponse::ModelCredentialRequest* request, SendFunc send,
                      std::function<void(const std::string&)> say, BannerBlock* banner) {
  close();
  routed_ = 0;
  if (!request) return;
  using Req = sv1::AttachResponse::ModelCredentialRequest;
  if (request->provider() == Req::PROVIDER_UNSPECIFIED) a.modelState().stopped();
  // The Vertex route is not served by this laptop yet.
  if (request->provider() != Req::PROVIDER_ANTHROPIC) return;
  running_ = std::make_unique<ModelLoop>(a, ctx, name, std::move(send), std::move(say), banner);
}

void ModelSlot::route(const sv1::AttachResponse::ModelCredentialResult& r) {
  if (owed_ > 0) {
    --owed_;
    return;
  }
  if (!running_) return;
  ++routed_;
  running_->offer(r);
}

void ModelSlot::close() {
  if (!running_) return;
  running_->stop();
  // Results still on their way to pushes of the stopped loop are not the
  // next loop's answers.
  owed_ += std::max(0, running_->sends() - routed_);
  running_.reset();
}

}  // namespace zolva::develop::attach
