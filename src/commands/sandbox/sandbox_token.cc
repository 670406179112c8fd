// The Sessions API token: the bearer of the plane's audience from an
// explicit token, $ZOLVA_AUTH_TOKEN, the cache (renewed under the process's
// token refresh lock) or the frame's sign-in, and the keeper that renews it
// in the background while a terminal is attached.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <thread>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "commands/sandbox/sandbox.h"
#include "frame/config.h"
#include "frame/useragent.h"
#include "libraries/credentials/token_payload.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token.h"
#include "signin/engine/engine.h"
#include "signin/engine/exchange.h"
#include "signin/engine/session_audiences.h"

namespace zolva::commands::sandbox {
namespace {

// Supplies bearer tokens along two paths that meet in renewWithin(): get() answers a single
// request, while the thread started by keepToken() calls keepOnce() on a period. renewWithin()
// serves the cached token while it has enough life and otherwise trades a refresh token for a new
// one. A request asks for 30 seconds of life and the keeper for 10 minutes, so the keeper renews
// well before a request has to. Since both paths can run at once, renewal, the assumed identity
// and the warning flag are each guarded by a mutex.
constexpr Duration kGetMargin = std::chrono::seconds(30);
constexpr Duration kKeepMargin = std::chrono::minutes(10);
constexpr char kNoRefresh[] = "no refresh token on this machine covers it";

// The comparison is strict: a remaining life of exactly zero counts as none and sends
// renewWithin() on to the refresh path.
bool hasLife(const std::string& audience, Duration margin) {
  return token::RemainingLife(token::kOIDCToken, audience, margin) > Duration{};
}

std::string withoutHTTPS(const std::string& audience) {
  return gotext::HasPrefix(audience, "https://") ? audience.substr(8) : audience;
}

// "15:04" in local time.
std::string clock(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // localtime_r fills this local struct instead of a shared static one, which matters because the
  // keeper calls clock() from its own thread.
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

}  // namespace

// The address of the static is the context key; its value is never read.
const void* noLoginKey() {
  static const char key = 0;
  return &key;
}

Context withNoLogin(const Context& ctx) { return ctx.WithValue(noLoginKey(), true); }

bool noLogin(const Context& ctx) {
  const bool* v = ctx.ValueAs<bool>(noLoginKey());
  return v && *v;
}

// Resolves the identity at construction so that load() can compare later cache contents with the
// one the session began under.
sandboxToken::sandboxToken(Impl impl, std::string explicitToken, std::string audience)
    : impl_(std::move(impl)), explicit_(std::move(explicitToken)), audience_(std::move(audience)) {
  (void)assumedIdentity();
}

// Only a non-empty answer is remembered: an empty one is looked up again on the next call, while a
// found identity stays fixed for the life of the object.
std::string sandboxToken::assumedIdentity() {
  std::lock_guard<std::mutex> held(assumedMu_);
  if (assumed_.empty()) assumed_ = signin::assumedIdentity(impl_);
  return assumed_;
}

// An unready or undecodable configuration gives an empty list, not an error, so refreshToken()
// merely has no further audiences to try.
std::vector<std::string> sandboxToken::configuredPlatformAudiences() const {
  if (!config::Initialized()) return {};
  auto c = config::Decode();
  if (!c.ok()) return {};
  return signin::platformAudiences(c->Platform);
}

std::pair<std::string, bool> sandboxToken::envToken(bool warn) {
  const char* raw = std::getenv(kAuthTokenEnv);
  std::string tok = gotext::TrimSpace(raw ? raw : "");
  if (tok.empty()) return {"", false};
  if (libcredentials::TokenUsableForAudience(tok, audience_) ||
      libcredentials::TokenUsableForAudience(tok, withoutHTTPS(audience_)))
    return {tok, true};
  if (warn) {
    auto auds = libcredentials::TokenAudiences(tok);
    // If the audiences can't be read, the message shows an empty [] list; the token itself is not
    // printed.
    std::vector<std::string> list = auds.ok() ? *auds : std::vector<std::string>{};
    impl_.Warnf("ignoring {}: its audience [{}] does not include {}; mint one with 'zolva auth token --audience {}'\n",
                kAuthTokenEnv, gotext::Join(list, " "), gotext::Quote(audience_), audience_);
  }
  return {"", false};
}

// An explicit token is returned without an audience check, unlike the environment one, which is
// skipped when it doesn't fit. The renewal error is reported only when signing in is ruled out, by
// the context or by noLogin_; otherwise sign-in is tried and its own error wins.
Result<std::string> sandboxToken::get(const Context& ctx) {
  if (!explicit_.empty()) return gotext::TrimSpace(explicit_);
  if (auto [tok, usable] = envToken(true); usable) return tok;
  auto renewed = renewWithin(ctx, kGetMargin);
  if (renewed.ok()) return renewed;
  if (noLogin(ctx) || noLogin_) {
    return NewRpcError(
        {rpccode::kUnauthenticated,
         fmt::format("your sandbox login for {} expired and cannot be renewed without signing in again ({}); the "
                     "session keeps running: run 'zolva auth login --audience {}', then run zolva develop again to "
                     "reattach",
                     audience_, style::SanitizeStripNewlines(renewed.error().Message()), audience_)});
  }
  auto signedIn = impl_.GetToken(ctx);
  if (signedIn.ok()) return gotext::TrimSpace(*signedIn);
  return Wrapf(signedIn.error(),
               "no session for {}: run 'zolva auth login --audience {}', or set ${} to a token from 'zolva auth "
               "token --audience {}'",
               audience_, audience_, kAuthTokenEnv, audience_);
}

Result<std::string> sandboxToken::renewWithin(const Context& ctx, Duration margin) {
  if (hasLife(audience_, margin)) return load();
  std::lock_guard<std::mutex> held(tokenRefreshLock());
  // Checked again under the lock: a thread that waited here finds the token the previous holder
  // saved and doesn't spend the refresh token a second time.
  if (hasLife(audience_, margin)) return load();
  Found rt = refreshToken();
  if (!rt.found) return NewError(kNoRefresh);
  sts::ExchangerPtr exchanger = renew;
  if (!exchanger) exchanger = sts::New(impl_.Issuer, audience_, {sts::WithUserAgent(useragent::UserAgent())});
  // The lock is held during this exchange, so the timeout also limits how long other renewers wait
  // for it.
  auto [bounded, cancel] = WithTimeout(ctx, signin::kExchangeTimeout);
  auto pair = exchanger->Refresh(bounded, rt.token);
  cancel();
  if (!pair.ok()) return Wrap(pair.error(), "renewing it from your refresh token");
  // Stored before the access token is checked, because the early returns below would otherwise
  // lose a replacement refresh token.
  signin::persistRefreshSuccessor(ctx, rt.token, pair->RefreshToken, {rt.audience, audience_});
  if (Status fit = signin::checkIssuedToken(pair->AccessToken, audience_); !fit.ok())
    return Wrap(fit.error(), "renewing it from your refresh token");
  if (Status s = token::Save(pair->AccessToken, token::kOIDCToken, audience_); !s.ok())
    return Wrap(s.error(), "caching the renewed sandbox token");
  return pair->AccessToken;
}

// Under an assumed identity the cached token's subject has to match it, and a token whose claims
// can't be read is refused like a mismatch.
Result<std::string> sandboxToken::load() {
  ZOLVA_ASSIGN_OR_RETURN(std::string raw, token::Load(token::kOIDCToken, audience_));
  std::string tok = gotext::TrimSpace(raw);
  std::string assumed = assumedIdentity();
  if (assumed.empty()) return tok;
  auto who = auth::ExtractIssuerAndSubject(tok);
  if (who.ok() && who->second == assumed) return tok;
  return NewError("the cached login is no longer the assumed identity this session started under");
}

std::pair<std::string, bool> sandboxToken::usableRefreshToken(const std::string& audience) {
  if (token::RemainingLife(token::kRefreshToken, audience, Duration{}) <= Duration{}) return {"", false};
  auto raw = token::Load(token::kRefreshToken, audience);
  if (!raw.ok()) return {"", false};
  std::string tok = gotext::TrimSpace(*raw);
  auto claims = signin::refreshTokenClaims(tok);
  // The exchange goes to impl_.Issuer, so a refresh token from another issuer is of no use.
  if (!claims.ok() || claims->issuer != impl_.Issuer) return {"", false};
  return {tok, true};
}

// Looks under the wanted audience first, then under the platform ones, whose token counts only if
// its claims list audience_. An assumed identity yields nothing, which makes renewWithin() fail
// with kNoRefresh.
sandboxToken::Found sandboxToken::refreshToken() {
  if (!assumedIdentity().empty()) return {};
  if (auto [tok, ok] = usableRefreshToken(audience_); ok) return {tok, audience_, true};
  std::vector<std::string> audiences = platform ? platform() : configuredPlatformAudiences();
  for (const std::string& aud : audiences) {
    if (aud == audience_) continue;
    auto [tok, ok] = usableRefreshToken(aud);
    if (!ok) continue;
    auto claims = signin::refreshTokenClaims(tok);
    if (!claims.ok()) continue;
    const auto& covers = claims->audiences;
    if (std::find(covers.begin(), covers.end(), audience_) != covers.end()) return {tok, aud, true};
  }
  return {};
}

// Renews when under 10 minutes remain; with more left it only checks that a refresh token exists,
// so the user hears of trouble early. With 2 hours left and no refresh token, the first pass warns
// with the expiry time, later passes stay silent, and a pass that succeeds re-arms the warning.
void sandboxToken::keepOnce(const Context& ctx, printable::Writer out) {
  Error failure;
  if (!hasLife(audience_, kKeepMargin)) {
    auto renewed = renewWithin(ctx, kKeepMargin);
    if (!renewed.ok()) failure = renewed.error();
  } else if (!refreshToken().found) {
    failure = NewError(kNoRefresh);
  }
  // Cancelling the context can itself make the renewal fail, and this keeps a detach from printing
  // a warning.
  if (ctx.Done()) return;
  std::lock_guard<std::mutex> held(warnMu_);
  if (!failure) {
    warned_ = false;
    return;
  }
  if (warned_) return;
  warned_ = true;
  std::string why = style::SanitizeStripNewlines(failure.Message());
  auto left = token::RemainingLife(token::kOIDCToken, audience_, Duration{});
  if (left <= Duration{}) {
    out.Printf(
        "your sandbox login for {} expired and cannot be renewed without signing in again ({}); run 'zolva auth "
        "login --audience {}' in another shell to keep this attach\n",
        audience_, why, audience_);
  } else {
    auto expiry = std::chrono::system_clock::now() +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
    out.Printf(
        "your sandbox login for {} cannot be renewed without signing in again ({}) and expires at {}; before then, "
        "run 'zolva auth login --audience {}' in another shell, or the attach ends at its next reconnect\n",
        audience_, why, clock(expiry), audience_);
  }
  out.flush();
}

void sandboxToken::keepFresh(const Context& ctx, printable::Writer out, Duration period) {
  while (!ctx.WaitFor(period)) keepOnce(ctx, out);
}

// The caller has to run the returned function, since destroying a thread that is still joinable
// ends the process. With an explicit or usable environment token, get() never reaches the cache,
// so no thread is started.
std::function<void()> keepToken(const Context& ctx, const std::shared_ptr<sandboxToken>& token,
                                std::function<printable::Writer()> writer) {
  if (!token || !token->explicitToken().empty() || token->envToken(false).second) return [] {};
  auto [child, cancel] = WithCancel(ctx);
  auto task = std::make_shared<std::thread>([child = child, token, writer = std::move(writer)] {
    const printable::Writer out = writer();
    token->keepOnce(child, out);
    token->keepFresh(child, out);
  });
  return [cancel = cancel, task] {
    // Cancelling comes first because keepFresh() loops until the context is done; the joinable()
    // test lets the function be called twice.
    cancel();
    if (task->joinable()) task->join();
  };
}

}  // namespace zolva::commands::sandbox
