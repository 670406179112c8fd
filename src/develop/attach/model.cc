#include "develop/attach/model.h"

#include <openssl/sha.h>

#include <random>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "base/timefmt.h"
#include "develop/attach/google.h"
#include "develop/attach/guard.h"
#include "develop/attach/narrator.h"
#include "develop/forwarding/gate.h"
#include "develop/laptop/claude.h"
#include "frame/logger.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using MResult = sv1::AttachResponse::ModelCredentialResult;
using MRequest = sv1::AttachResponse::ModelCredentialRequest;
using Anthropic = sv1::AttachRequest::ModelCredential::Anthropic;
using GMode = sv1::AttachResponse::GoogleCredentialRequest;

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

std::array<unsigned char, 32> sha256(const std::string& secret) {
  std::array<unsigned char, 32> sum{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), sum.data());
  return sum;
}

Time fromTimestamp(const google::protobuf::Timestamp& ts) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(ts.seconds()) +
                                                         std::chrono::nanoseconds(ts.nanos())));
}

std::string whoOf(const std::string& account) {
  std::string who = style::SanitizeStripNewlines(account);
  return who.empty() ? "you" : who;
}

// Said when the session takes an access token where it asked for the
// refresh token; the fall-back note says it already.
constexpr char kAccessForRefresh[] =
    "an access token was taken where a refresh token was asked for: claude in the session loses its model once it "
    "expires with no laptop attached";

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

bool ModelState::took(const ModelTaken& taken) {
  std::lock_guard<std::mutex> l(mu_);
  bool was = !announced_ || !told_.empty();
  announced_ = true;
  nothing_ = tooOld_ = false;
  last_ = taken;
  told_.clear();
  return was;
}

bool ModelState::fallBack() {
  std::lock_guard<std::mutex> l(mu_);
  bool first = !fellBack_;
  fellBack_ = true;
  return first;
}

bool ModelState::fellBackSaid() const {
  std::lock_guard<std::mutex> l(mu_);
  return fellBack_;
}

ModelSnapshot ModelState::snapshot() const {
  std::lock_guard<std::mutex> l(mu_);
  return {last_, nothing_};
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
  last_ = ModelTaken{};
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

std::string ModelState::claudeRow() const {
  ModelSnapshot s = snapshot();
  const ModelTaken& t = s.last;
  if (t.sent == Time{}) return s.nothing ? "on (nothing to send: no Claude login or Google credentials here)" : "";
  if (t.vertex) {
    std::string head = "Vertex AI · " + vertexLabel(*t.vertex) + " as " + whoOf(t.account);
    return head + (t.refresh ? ", kept by the session's proxy until it parks" : ", renewed while attached");
  }
  std::string what = style::SanitizeStripNewlines(t.what);
  if (t.expiry == Time{}) return "Anthropic · " + what + ", held until the session parks";
  return "Anthropic · " + what + ", sent " + localClock(t.sent) + ", good until " + localClock(t.expiry);
}

std::string ModelState::keepsWorking() const {
  ModelTaken t = snapshot().last;
  if (t.sent == Time{}) return "";
  if (t.expiry == Time{} || t.refresh) return "claude keeps working until the session parks";
  return "claude keeps working until " + localClock(t.expiry) + ", when the last token sent expires; reattach to renew";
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

std::string vertexLabel(const sv1::ClaudeVertex& v) {
  return style::SanitizeStripNewlines(v.project() + "/" + v.region());
}

ModelPush vertexAccess(const sv1::AttachRequest::GoogleCredential& cred, const std::string& what) {
  ModelPush p;
  *p.frame.mutable_model_credential()->mutable_vertex() = cred;
  p.sum = sha256(cred.access().token());
  p.expiry = fromTimestamp(cred.access().expiry());
  p.renew = true;
  p.what = what;
  p.account = cred.account();
  return p;
}

bool servesModelRequest(const MRequest& r) {
  if (r.provider() == MRequest::PROVIDER_ANTHROPIC) return true;
  if (r.provider() != MRequest::PROVIDER_VERTEX) return false;
  bool mode = r.vertex_mode() == GMode::MODE_ACCESS_TOKEN || r.vertex_mode() == GMode::MODE_REFRESH_TOKEN;
  return mode && r.has_vertex();
}

ModelLoop::ModelLoop(GRPCAttacher& a, const Context& ctx, const std::string& name, const MRequest& request,
                     SendFunc send, std::function<void(const std::string&)> say, BannerBlock* banner)
    : PushLoop(a, ctx), send_(std::move(send)), say_(std::move(say)), banner_(banner), state_(&a.modelState()) {
  if (request.provider() == MRequest::PROVIDER_VERTEX) {
    vertex_ = request.vertex();
    refresh_ = request.vertex_mode() == GMode::MODE_REFRESH_TOKEN;
  }
  const Options& o = a.options();
  if (o.Screen && o.Escape) {
    change_ = std::string(1, o.Escape) + ". → Credentials";
    restart_ = "restart it: Ctrl+] → Restart the host (or Ctrl+] → Park now, and attach again)";
  } else {
    change_ = "zolva develop creds " + shortName(name);
    restart_ = "detach and wait for it to park, then attach again (" + ReturnCommand(name) + ")";
  }
  if (banner_) settle_ = banner_->expect();
  start([this] { run(); });
}

ModelLoop::~ModelLoop() { stop(); }

bool ModelLoop::offer(const MResult& r) { return offerAnswer(r); }

bool ModelLoop::waitUntil(Time at) {
  // A keep request the source takes up reads at once; otherwise it is
  // answered and the wait goes on.
  return PushLoop::waitUntil(at, [this] {
    if (keepSource()) return true;
    keeps_.answer();
    return false;
  });
}

bool ModelLoop::keepSource() {
  if (!vertex_) return false;
  refresh_ = true;
  return true;
}

bool ModelLoop::wrongMode() {
  if (!vertex_ || !refresh_) return false;
  refresh_ = false;
  return true;
}

void ModelLoop::tell(const std::string& line) {
  if (state_->tell(line) && say_) say_(line);
}

Result<ModelPush> ModelLoop::read() {
  auto [rctx, cancel] = WithTimeout(ctx_, kReadLimit);
  auto got = vertex_ ? readVertex(rctx) : readAnthropic(rctx);
  bool late = rctx.Done() && !ctx_.Done();
  cancel();
  if (late) return Errorf("reading it took longer than {}", FormatDuration(kReadLimit));
  return got;
}

Result<ModelPush> ModelLoop::readVertex(const Context& ctx) {
  auto helper = a_.vertexHelper ? a_.vertexHelper() : laptop::NewClaude().VertexHelper();
  if (helper && *helper) {
    // A helper of the user's own gives the access tokens; the refresh
    // token of the Google credential is not sent beside it.
    refresh_ = false;
    std::string desc = style::SanitizeStripNewlines((*helper)->Describe());
    auto got = (*helper)->Get(ctx);
    if (!got.ok()) return got.error();
    if (!got->ExpiresAt.set) return NewError(desc + " gave an access token with no ExpiresAt");
    Time expiry(std::chrono::duration_cast<Time::duration>(got->ExpiresAt.UTC().time_since_epoch()));
    if (a_.clock() >= expiry) return Error(std::make_shared<ExpiredError>(false, desc, expiry));
    sv1::AttachRequest::GoogleCredential cred;
    cred.mutable_access()->set_token(got->Secret);
    cred.mutable_access()->mutable_expiry()->set_seconds(got->ExpiresAt.sec);
    cred.mutable_access()->mutable_expiry()->set_nanos(got->ExpiresAt.nsec);
    return vertexAccess(cred, desc);
  }
  std::shared_ptr<GoogleADC> adc = a_.googleADC ? a_.googleADC : hostADC();
  auto cred = adcCredential(ctx, *adc, refresh_, [this] {
    if (state_->fallBack() && say_) {
      say_("claude: your Google ADC has no refresh token, so claude in this session stops about an hour after you "
           "detach; `gcloud auth application-default login` gives it one");
    }
  });
  if (!cred.ok()) return cred.error();
  if (cred->has_refresh()) {
    ModelPush p;
    p.sum = sha256(cred->refresh().refresh_token());
    p.refresh = true;
    p.what = "your Google credentials";
    p.account = cred->account();
    *p.frame.mutable_model_credential()->mutable_vertex() = std::move(*cred);
    return p;
  }
  refresh_ = false;
  return vertexAccess(*cred, "your Google credentials");
}

Result<ModelPush> ModelLoop::readAnthropic(const Context& ctx) {
  const ClaudeSource& source = a_.options().Claude;
  if (!source) return errNothingToSend();
  auto got = source(ctx);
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
  p.sum = sha256(got->Secret);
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
  std::string advice = vertex_ ? "run `gcloud auth application-default login`" : "run claude and log in";
  return "claude: could not read this laptop's credential: " + style::SanitizeStripNewlines(err.Message()) + "; " +
         advice + " and it is retried";
}

std::string ModelLoop::route(const ModelPush& p) const {
  return "Vertex AI in " + vertexLabel(*vertex_) + " as " + whoOf(p.account);
}

std::string ModelLoop::attemptLine(const ModelPush& p) const {
  std::string hint = " (change: " + change_ + ")";
  if (vertex_ && p.refresh) {
    return "claude: sending your Google refresh token for " + route(p) +
           "; once taken, the session's proxy keeps it until the session parks";
  }
  if (vertex_) return "claude: sending a Google access token for " + route(p) + "; renewed while attached" + hint;
  if (p.expiry == Time{}) {
    return "claude: sending " + p.where + " for Anthropic; once taken, the session keeps it until it parks" + hint;
  }
  return "claude: sending " + p.where + " for Anthropic, good until " + localClock(p.expiry) +
         "; renewed while attached" + hint;
}

std::string ModelLoop::acceptedLine(const ModelPush& p) const {
  std::string hint = " (change: " + change_ + ")";
  if (vertex_ && p.refresh) return "claude: " + route(p) + "; the session's proxy keeps it until the session parks";
  if (vertex_) return "claude: " + route(p) + "; renewed while attached" + hint;
  if (p.expiry == Time{}) return "claude: Anthropic, with " + p.where + "; the session keeps it until it parks" + hint;
  return "claude: Anthropic, with " + p.where + "; good until " + localClock(p.expiry) + ", renewed while attached" +
         hint;
}

void ModelLoop::run() {
  struct Sent {
    std::array<unsigned char, 32> sum;
    Time expiry;
  };
  Time next{};
  std::optional<Sent> last;
  Duration b = std::chrono::seconds(2);
  for (;;) {
    if (!waitUntil(next)) return;
    if (!a_.pushesModel()) {
      settle();
      keeps_.answer();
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
      logging::DebugContext(ctx_, "claude: reading the laptop's model credential failed; retrying", "vertex",
                            vertex_.has_value());
      tell(readFailure(push.error()));
      settle();
      keeps_.answer();
      if (push.error().As<ExpiredError>()) {
        next = t + std::chrono::seconds(60);
      } else {
        next = t + jitterFifth(b);
        b = b2;
      }
      continue;
    }
    state_->found(true);
    bool due = push->renew && last && t >= last->expiry - kRenewal;
    if (!last || last->sum != push->sum || due) {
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
      auto res = answer();
      if (!res) return;
      logging::DebugContext(ctx_, "claude: the session answered the model credential", "status",
                            MResult::Status_Name(res->status()), "vertex", vertex_.has_value());
      std::string promised = std::move(promised_);
      promised_.clear();
      std::string refusal = modelRefusal(*res);
      switch (res->status()) {
        case MResult::STATUS_ACCEPTED: {
          bool recovering = state_->recovering();
          bool first = state_->took({vertex_, push->what, push->account, t, push->expiry, push->refresh});
          keeps_.answer();
          std::string line = acceptedLine(*push);
          if (banner_) {
            if (!heralded && (recovering || (!promised.empty() && promised != line)) && say_) say_(line);
          } else if (first && say_) {
            say_(line);
          }
          std::string reason = style::SanitizeStripNewlines(res->reason());
          if (state_->acceptReason(reason) && say_ && (reason != kAccessForRefresh || !state_->fellBackSaid())) {
            say_("claude: " + reason);
          }
          if (push->refresh) return;  // the session's proxy keeps it
          last = Sent{push->sum, push->expiry};
          b = std::chrono::seconds(2);
          break;
        }
        case MResult::STATUS_NOT_CURRENT_ATTACH:
        case MResult::STATUS_NOT_SHELL:
          if (!promised.empty()) {
            tell("claude: another attach to this session sends its credential, so the session did not take this "
                 "laptop's; it is asked again while this attach stays open");
          }
          keeps_.answer();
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
          keeps_.answer();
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
          if (res->status() == MResult::STATUS_WRONG_MODE && wrongMode()) {
            // An access token follows at once; what was promised stays.
            promised_ = std::move(promised);
            next = Time{};
            b = std::chrono::seconds(2);
            continue;
          }
          if (!promised.empty()) {
            tell("claude: the session did not take this laptop's credential: " + refusal +
                 "; this attach sends no more");
          }
          return;
      }
    } else {
      if (push->stored && push->expiry != Time{} && t < push->expiry && t >= push->expiry - kRenewal &&
          state_->warnExpiring(push->expiry) && say_) {
        say_("claude: your Claude login on this laptop expires at " + localClock(push->expiry) +
             " and hasn't been refreshed; run claude here once to refresh it, or Claude in the session stops then");
      }
      keeps_.answer();
    }
    next = nextModelRead(t, *push);
  }
}

void ModelSlot::start(GRPCAttacher& a, const Context& ctx, const std::string& name,
                      const sv1::AttachResponse::ModelCredentialRequest* request, SendFunc send,
                      std::function<void(const std::string&)> say, BannerBlock* banner) {
  close();
  routed_ = 0;
  published_ = &a;
  if (!request) return;
  if (request->provider() == MRequest::PROVIDER_UNSPECIFIED) a.modelState().stopped();
  if (!servesModelRequest(*request)) return;
  running_ = std::make_shared<ModelLoop>(a, ctx, name, *request, std::move(send), std::move(say), banner);
  a.publishModel(running_);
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
  if (published_) published_->publishModel(nullptr);
  running_->stop();
  // Results still on their way to pushes of the stopped loop are not the
  // next loop's answers.
  owed_ += std::max(0, running_->sends() - routed_);
  running_.reset();
}

}  // namespace zolva::develop::attach
