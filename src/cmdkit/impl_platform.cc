// Impl's platform side: the endpoints, the session id, the token supply and
// the loading of the facade and the issuer clients.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "base/abort.h"
#include "base/gotext.h"
#include "frame/config.h"
#include "frame/impl.h"
#include "cmdkit/api_credentials.h"
#include "frame/logger.h"
#include "frame/zolverr.h"
#include "platform/bundles/bundles.h"
#include "platform/connection/identity.h"
#include "platform/facade/facade.h"
#include "primitives/auth/credentials.h"
#include "primitives/auth/token.h"
#include "platform/bundles/oidc_bundle.h"

namespace zolva {

namespace {

// Only the address matters: it is the context key that WithCommandPath and newSessionID share, and
// the value is never read.
const int commandPathKey = 0;
constexpr auto kTokenMargin = std::chrono::seconds(30);

// Overwrites all four endpoints, so it has to run before the options; otherwise an audience set by
// WithAudience would be lost.
void readEndpoints(Impl& impl) {
  config::Config c = config::Values();
  impl.API = c.Platform.API;
  impl.Console = c.Platform.Console;
  impl.Issuer = c.Platform.Issuer;
  impl.Audience = c.Platform.Audience;
}

bool tokenIsFresh(const Impl& impl) {
  // The margin makes a token count as stale shortly before its end, so that it does not run out on
  // the way to the server. A remaining life of exactly zero is stale too.
  return token::RemainingLife(impl.tokenKind, impl.Audience, kTokenMargin).count() > 0;
}

bool autoLoginAllowed() { return config::Initialized() && !config::Values().Default.SkipAutoLogin; }

Status refreshExpiredToken(const Context& ctx, const Impl& impl) {
  std::unique_lock<std::mutex> held(tokenRefreshLock());
  // Checked again under the lock: another thread may have signed in while this one waited, and a
  // second login would then be needless.
  if (tokenIsFresh(impl)) return OkStatus();
  // Without the configuration, or with default.skip-auto-login, no login may
  // start.
  if (!autoLoginAllowed()) return zolverr::Unauthenticated();
  ImplicitSignIn signIn = CurrentImplicitSignIn();
  if (!signIn) return zolverr::Unauthenticated();
  // The sign-in gets a copy because `impl` is const. Changes it makes to that copy do not come
  // back; GetToken reads the new token through token::Load. The held lock is handed along with it.
  Impl copy = impl;
  return signIn(ctx, copy, held);
}

// The bearer of every API call, fetched (and refreshed when near its end)
// through its own copy of the Impl: later audience changes of the command's
// Impl, made for registry tokens, do not reach the API calls.
class refreshingCredential final : public auth::PerRPCCredentials {
 public:
  refreshingCredential(Context ctx, const Impl& impl) : ctx_(std::move(ctx)), impl_(std::make_unique<Impl>(impl)) {}
  Result<auth::Metadata> GetRequestMetadata() const override {
    // Calls may come from several threads and share one Impl, so they take turns. The token
    // refresh lock is taken inside this one; keep that order.
    std::lock_guard<std::mutex> held(mu_);
    // Uses the context given at construction, not one belonging to the single API call.
    ZOLVA_ASSIGN_OR_RETURN(std::string token, impl_->GetToken(ctx_));
    ZOLVA_ASSIGN_OR_RETURN(CheckedHeaderValue bearer, CheckedHeaderValue::Bearer(token));
    return auth::Metadata{{"authorization", std::move(bearer)}};
  }
  bool RequireTransportSecurity() const override { return false; }

 private:
  Context ctx_;
  mutable std::mutex mu_;
  std::unique_ptr<Impl> impl_;
};

Error tokenError(const Error& cause) {
  return zolverr::New(cause, zolverr::kCodeToken, "unable to load local zolvane auth token");
}

}  // namespace

// Builds the short form used in session ids: the first word "zolva" becomes "zq", each word is cut
// to 9 bytes, and the words are joined with "|". So "zolva iam identities list" gives
// "zq|iam|identitie|list". Runs of whitespace produce no empty words, and blank input gives "".
std::string compactCommandPath(std::string_view commandPath) {
  std::vector<std::string> words;
  std::string word;
  for (char c : commandPath) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // word.
      if (!word.empty()) words.push_back(std::move(word)), word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (!words.empty() && words[0] == "zolva") words[0] = "zq";
  for (auto& w : words) {
    if (w.size() > 9) w.resize(9);
  }
  return gotext::Join(words, "|");
}

Context WithCommandPath(const Context& ctx, std::string_view commandPath) {
  return ctx.WithValue(&commandPathKey, std::any(compactCommandPath(commandPath)));
}

std::string newSessionID(const Context& ctx) {
  std::string id = platform::connection::NewUUID();
  // The type must match what WithCommandPath stores. Without a path, or with an empty one, the id
  // is the UUID alone; otherwise it has the form "UUID:zq|iam".
  const std::string* path = ctx.ValueAs<std::string>(&commandPathKey);
  if (path && !path->empty()) id += ":" + *path;
  return id;
}

ImplOption WithTokenKind(std::string kind) {
  // The value is copied, not moved, on each call, so one option can be applied to several Impls.
  return [kind = std::move(kind)](Impl& impl) { impl.tokenKind = kind; };
}

ImplOption WithAudience(std::string audience) {
  return [audience = std::move(audience)](Impl& impl) { impl.Audience = audience; };
}

ImplOption withRefreshableAPICredentials(const Context& ctx) {
  // The Impl is copied when the option is applied, so options that set the token kind or audience
  // must come earlier in the list to affect API calls. The copy is made before apiCredential is
  // assigned and so does not own the new credential, which avoids an ownership cycle.
  return [ctx](Impl& impl) { impl.apiCredential = std::make_shared<refreshingCredential>(ctx, impl); };
}

Impl NewImpl(const Context& ctx, std::istream& in, printable::Writer out, printable::Writer err,
             const std::vector<ImplOption>& options) {
  Impl impl(in, out, err);
  readEndpoints(impl);
  impl.sessionID = newSessionID(ctx);
  // Applied last and in list order, so options see the endpoints and session id and can override
  // them.
  for (const auto& apply : options) apply(impl);
  return impl;
}

Impl NewImplWithClientsOrDie(const Context& ctx, std::istream& in, printable::Writer out, printable::Writer err,
                             const std::vector<ImplOption>& options) {
  Impl impl = NewImpl(ctx, in, out, err, options);
  impl.LoadZolvaneClientsOrDie(ctx);
  return impl;
}

void Impl::InitClientsOrDie(const Context& ctx, std::istream& in, printable::Writer out, printable::Writer err,
                            const std::vector<ImplOption>& options) {
  // Built only to obtain the default output format.
  Impl fresh(in, out, err);
  OutputFormat = fresh.OutputFormat;
  In = &in;
  Out = out;
  Err = err;
  readEndpoints(*this);
  tokenKind = "oidc-token";
  // The old credential holds a copy of the earlier Impl; dropping it leaves the choice to the
  // options below.
  apiCredential.reset();
  // An existing session id is kept, so initializing again stays within the same session.
  if (sessionID.empty()) sessionID = newSessionID(ctx);
  for (const auto& apply : options) apply(*this);
  LoadZolvaneClientsOrDie(ctx);
}

Result<std::string> Impl::GetToken(const Context& ctx) {
  // The freshness test and the load below use the same token kind and audience, so both concern
  // the same stored token.
  if (!tokenIsFresh(*this)) ZOLVA_RETURN_IF_ERROR(refreshExpiredToken(ctx, *this));
  return token::Load(tokenKind, Audience);
}

Status Impl::loadZolvaneAPIClient(const Context& ctx) {
  Result<std::string> tok = GetToken(ctx);
  if (!tok.ok()) return tokenError(tok.error());
  namespace facade = platform::facade;
  auto clients = facade::NewClients(ctx, API, sessionID, *tok,
                                    {facade::WithVersion(facade::Version::V2), facade::WithPageSize(1000),
                                     facade::WithPerRPCCredentials(apiCredential)});
  if (!clients.ok()) {
    return WrapText(clients.error(), "failed to initialize platform clients: " + clients.error().Message());
  }
  // Assigned only after success; a failed load leaves the previous clients in place.
  Clients = std::move(*clients);
  return OkStatus();
}

// Loads the facade first, then the issuer clients. If the second step fails, Clients is already
// replaced while OIDCClients keeps its old value.
Status Impl::LoadZolvaneClients(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(loadZolvaneAPIClient(ctx));
  // Asked for again rather than reused, so freshness is checked once more after the facade has
  // been set up.
  Result<std::string> tok = GetToken(ctx);
  if (!tok.ok()) return tokenError(tok.error());
  auto oidc = platform::bundles::NewOIDCClients(ctx, Issuer, auth::NewFromToken("Bearer " + *tok, false));
  if (!oidc.ok()) return zolverr::New(oidc.error(), zolverr::kCodeIssuerClients, "unable to create clients for OIDC API");
  OIDCClients = std::move(*oidc);
  logging::DebugContext(ctx, "oidc clients created");
  return OkStatus();
}

void Impl::LoadZolvaneClientsOrDie(const Context& ctx) {
  if (Status s = LoadZolvaneClients(ctx); !s.ok()) AbortWith(s.error());
}

// Loads only the facade clients and leaves OIDCClients untouched.
void Impl::loadZolvaneAPIClientOrDie(const Context& ctx) {
  if (Status s = loadZolvaneAPIClient(ctx); !s.ok()) AbortWith(s.error());
}

}  // namespace zolva
