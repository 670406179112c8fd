/*
 * Mints tokens by exchanging what the user already holds, or a new sign-in, for a narrower or
 * different token. Narrowing and grants try the stored refresh token first and fall back to an
 * identity token; an assumed identity never takes the refresh-token path. The background variant
 * has no fallback and returns an error instead. The public-puller token comes from its own cache
 * or from an exchange of the user's access token. Replaceable functions decide whether prompting
 * is possible and where an identity token comes from.
 */
#include "signin/tokens/narrowed.h"

#include <chrono>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "frame/config.h"
#include "frame/impl.h"
#include "frame/logger.h"
#include "frame/useragent.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"
#include "signin/engine/ambient.h"
#include "signin/engine/engine.h"
#include "signin/engine/exchange.h"
#include "signin/engine/implicit.h"
#include "ui/program.h"

namespace zolva::tokens {

namespace {

constexpr auto kNoMargin = std::chrono::seconds(0);

// The environments' public-puller identities, by platform domain (an
// audience matches when it ends with the domain).
struct PublicPuller {
  const char* domain;
  const char* identity;
};
constexpr PublicPuller kPublicPullers[] = {
    {"zolvane.dev", "5d7a4b39c3e2f1a08b6e9d4c2f7a1e3b5c8d0f26/8c2e4a6b1d3f5e70"},
    {"zolvane-staging.dev", "a3f1c5e7092b4d6f8e1a3c5b7d9f0e2a4c6b8d1f/1e3a5c7b9d2f4e60"},
};

// A token with no more than `margin` left counts as gone, the same as a missing one.
bool refreshTokenLive(const Impl& impl, std::chrono::seconds margin) {
  return token::RemainingLife(token::kRefreshToken, impl.Audience, margin).count() > 0;
}

// These codes count as a refusal of the token itself; afterRefusedRefresh treats every other code
// as a passing failure.
bool rejectedRefreshToken(int code) {
  return code == rpccode::kInvalidArgument || code == rpccode::kNotFound || code == rpccode::kPermissionDenied ||
         code == rpccode::kUnauthenticated;
}

// An empty list adds no option, so the exchange carries no restriction of that kind.
std::vector<sts::ExchangerOption> narrowingOptions(const std::vector<std::string>& caps,
                                                   const std::vector<std::string>& scopes) {
  std::vector<sts::ExchangerOption> options;
  if (!caps.empty()) options.push_back(sts::WithCapabilities(caps));
  if (!scopes.empty()) options.push_back(sts::WithScope(scopes));
  return options;
}

// The exchanger comes by value, so a caller keeps its own pointer for a later retry or fallback.
Result<std::string> refreshExchange(const Context& ctx, Impl& impl, sts::ExchangerPtr exchanger,
                                    const std::vector<sts::ExchangerOption>& options) {
  auto tokens = signin::stsExchangeRefreshToken(ctx, impl, std::move(exchanger), options);
  if (!tokens.ok()) return tokens.error();
  return tokens->access;
}

// What a refused refresh-token exchange leads to: a new sign-in (nothing
// returned) or the failure of the command.
Status afterRefusedRefresh(const Context& ctx, const Impl& impl, const Error& err) {
  // An error without an RPC status becomes kUnknown, which is not a rejection code, and so takes
  // the transient branch.
  auto status = FindRpcStatus(err);
  int code = status ? status->code : rpccode::kUnknown;
  bool interactive = isInteractiveForMint()(impl);
  if (rejectedRefreshToken(code)) {
    // Ambient credentials can replace a person only after a rejection. In a transient failure the
    // token may still work, so a session without prompts stops below even when they are enabled.
    if (!interactive && !signin::AmbientCredentialsEnabled(ctx)) {
      return zolverr::New(err, zolverr::kCodeToken,
                          "the issuer rejected the stored refresh token; run `zolva auth login` to re-authenticate");
    }
    logging::InfoContextf(ctx, "refresh token rejected by server ({}); re-authenticating", err.Message());
    return OkStatus();
  }
  if (!interactive) {
    return zolverr::New(err, zolverr::kCodeToken,
                        "refresh token exchange failed (the token is still valid); retry the command");
  }
  logging::WarnContextf(ctx, "refresh token exchange failed transiently ({}); falling back to interactive login",
                        err.Message());
  return OkStatus();
}

// Removes a single trailing slash, so that the pattern shown in the error has no double slash
// before "delegation".
std::string issuerWithoutSlash(std::string issuer) {
  if (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  return issuer;
}

}  // namespace

const Error& errNoPublicPullerIdentity() {
  static const Error e = NewError("no public puller identity configured for environment");
  return e;
}

const Error& errLoginWithoutRefreshToken() {
  static const Error e = NewError("logging in did not produce a refresh token");
  return e;
}

// The reference leads to one function shared by the whole process, so assigning to it changes the
// answer for every later caller, including the identity-token sign-in.
std::function<bool(const Impl&)>& isInteractiveForMint() {
  static std::function<bool(const Impl&)> test = [](const Impl& impl) {
    return impl.allowInteractive || ui::IsInteractive();
  };
  return test;
}

Status ensureRefreshToken(const Context& ctx, Impl& impl) {
  // Two thresholds apply. With 20 s left, the token is inside the 30 s renewal margin and a
  // sign-in is made; afterwards any life above zero is accepted.
  if (!refreshTokenLive(impl, signin::kRenewMargin)) ZOLVA_RETURN_IF_ERROR(signin::loginForRefreshToken(ctx, impl));
  if (!refreshTokenLive(impl, kNoMargin)) {
    // The sentinel stays matchable under the longer text, and downscopedToken depends on that to
    // tell this case from a failed sign-in.
    return WrapText(errLoginWithoutRefreshToken(),
                    fmt::format("down-scoped tokens are minted via the refresh-token exchange, but {}; ensure "
                                "default.use-refresh-token is not disabled",
                                errLoginWithoutRefreshToken().Message()));
  }
  return OkStatus();
}

Result<std::string> downscopedToken(const Context& ctx, Impl& impl, sts::ExchangerPtr exchanger,
                                    const std::vector<std::string>& caps, const std::vector<std::string>& scopes) {
  std::vector<sts::ExchangerOption> options = narrowingOptions(caps, scopes);
  // The identity must be added before the call, as the options are copied into it. Returning here
  // also keeps the refresh token untouched.
  if (std::string assumed = signin::assumedIdentity(impl); !assumed.empty()) {
    options.push_back(sts::WithIdentity(assumed));
    return mintViaIdentityToken(ctx, impl, exchanger, options,
                                fmt::format("down-scoping a token for assumed identity {}", assumed));
  }
  Status ensured = ensureRefreshToken(ctx, impl);
  // Only a sign-in that left no refresh token may continue, to the identity-token path at the end.
  // Any other failure, such as a sign-in that failed, is returned at once.
  if (!ensured.ok() && !Is(ensured.error(), errLoginWithoutRefreshToken())) return ensured.error();
  if (ensured.ok()) {
    auto narrowed = refreshExchange(ctx, impl, exchanger, options);
    if (narrowed.ok()) return narrowed;
    // An OK status here means "sign in again", not that the exchange worked; an error ends the
    // command with its advice.
    ZOLVA_RETURN_IF_ERROR(afterRefusedRefresh(ctx, impl, narrowed.error()));
    ZOLVA_RETURN_IF_ERROR(signin::reloginForDownscope(ctx, impl));
    // There is a single retry, and its error is returned unchanged. If the new sign-in left no
    // live refresh token, control drops to the identity token below.
    if (refreshTokenLive(impl, kNoMargin)) return refreshExchange(ctx, impl, exchanger, options);
  }
  return mintViaIdentityToken(ctx, impl, exchanger, options, "down-scoping a token without a refresh token");
}

Result<std::string> mintViaIdentityToken(const Context& ctx, Impl& impl, sts::ExchangerPtr exchanger,
                                         std::vector<sts::ExchangerOption> options, const std::string& reason) {
  std::string identityToken;
  // Ambient credentials win even in an interactive session, and a failure to get them is final: it
  // does not lead to a prompt.
  if (signin::AmbientCredentialsEnabled(ctx)) {
    auto ambient = signin::provideAmbientToken(ctx, impl.Issuer, std::chrono::nanoseconds(0));
    if (!ambient.ok())
      return zolverr::New(ambient.error(), zolverr::kCodeToken, "unable to provide an ambient identity token");
    identityToken = *ambient;
  } else {
    // Asked before the interactive check, so when automatic sign-in is not allowed the caller gets
    // the plain unauthenticated error, even at a terminal.
    if (!signin::autoLoginAllowed()) return zolverr::Unauthenticated();
    if (!isInteractiveForMint()(impl)) {
      return Errorf("{} requires ambient credentials or an interactive session to re-authenticate, and neither is "
                    "available",
                    reason);
    }
    auto fresh = identityTokenForMint()(ctx, impl);
    if (!fresh.ok()) return zolverr::New(fresh.error(), zolverr::kCodeToken, "unable to provide an identity token");
    identityToken = fresh->first;
    // The sign-in may add options of its own, such as the identity provider; they join the
    // caller's narrowing options in the same exchange.
    options.insert(options.end(), fresh->second.begin(), fresh->second.end());
  }
  // The timeout starts once the identity token is in hand, so the time a person takes to sign in
  // does not count against it. It is cancelled before the result is looked at, which covers
  // success and failure alike.
  auto [exchangeCtx, cancel] = WithTimeout(ctx, signin::kExchangeTimeout);
  auto minted = signin::stsExchange(exchangeCtx, impl, std::move(exchanger), identityToken, std::move(options));
  cancel();
  if (!minted.ok()) return minted.error();
  return minted->access;
}

IdentityTokenForMint& identityTokenForMint() {
  static IdentityTokenForMint mint =
      [](const Context& ctx, Impl& impl) -> Result<std::pair<std::string, std::vector<sts::ExchangerOption>>> {
    signin::loginImpl login(impl);
    login.headless = true;
    login.interactive = isInteractiveForMint()(impl);
    login.silent = config::Values().Output.Silent;
    ZOLVA_RETURN_IF_ERROR(login.setLoginDefaults("", "", ""));
    ZOLVA_ASSIGN_OR_RETURN(std::string identityToken, login.getIdentityToken(ctx));
    // An option is added when exactly one of the two fields is set. A provider alone or an
    // organization alone is sent; both or neither gives an empty list.
    std::vector<sts::ExchangerOption> options;
    // An organization name travels in the identity-provider field.
    if (login.identityProvider.empty() != login.orgName.empty())
      options.push_back(sts::WithIdentityProvider(login.identityProvider.empty() ? login.orgName
                                                                                 : login.identityProvider));
    return std::make_pair(identityToken, options);
  };
  return mint;
}

Result<std::string> getPublicPullerToken(const Context& ctx, Impl& impl) {
  // The life is checked first, so an expired or absent token goes on to a new exchange, while a
  // live one that cannot be loaded is an error.
  if (token::RemainingLife(token::kPublicPuller, impl.Audience, kNoMargin).count() > 0) {
    auto cached = token::Load(token::kPublicPuller, impl.Audience);
    if (!cached.ok()) return Wrapf(cached.error(), "loading {} token", token::kPublicPuller);
    return cached;
  }
  const PublicPuller* puller = nullptr;
  // Neither domain is a suffix of the other, so at most one entry matches and the table order has
  // no effect. A new entry must keep this, because the loop does not stop at the first match and
  // the last would win.
  for (const auto& p : kPublicPullers)
    if (gotext::HasSuffix(impl.Audience, p.domain)) puller = &p;
  if (!puller)
    return WrapText(errNoPublicPullerIdentity(),
                    fmt::format("{}: {}", errNoPublicPullerIdentity().Message(), impl.Audience));
  if (token::RemainingLife(token::kOIDCToken, impl.Audience, kNoMargin).count() == 0) {
    // The browser sign-in works on a copy, so fields it sets there do not change the caller's
    // Impl.
    Impl copy = impl;
    ZOLVA_RETURN_IF_ERROR(signin::openLoginBrowser(ctx, copy));
  }
  auto access = token::Load(token::kOIDCToken, impl.Audience);
  if (!access.ok()) return Wrap(access.error(), "failed to load access token");
  auto exchanged = signin::stsExchange(ctx, impl, nullptr, *access, {sts::WithIdentity(puller->identity)});
  if (!exchanged.ok()) return Wrap(exchanged.error(), "failed to exchange zv token for public puller token");
  // The issued token must pass this check before it is saved, or an unfit one would be served from
  // the cache by later calls.
  if (Status fit = signin::checkIssuedToken(exchanged->access, impl.Audience); !fit.ok())
    return Wrap(fit.error(), "failed to exchange zv token for public puller token");
  // A failed save is only logged, since the token in hand still works; the next call finds no
  // saved copy of it and has to exchange again.
  if (Status saved = token::Save(exchanged->access, token::kPublicPuller, impl.Audience); !saved.ok())
    logging::DebugContext(ctx, "failed to save public puller token", "error", saved.error().Message());
  return exchanged->access;
}

Result<GrantExchange> delegationGrantExchange(const Impl& impl, sts::ExchangerPtr exchanger,
                                              const std::string& audience, const std::vector<std::string>& caps,
                                              const std::vector<std::string>& scopes) {
  // Checked before an exchanger is built or used, so both grant functions refuse a wrong audience
  // without contacting the issuer.
  if (!sts::IsDelegationAudience(impl.Issuer, audience)) {
    return Errorf("--grant-audience {} is not a delegation audience; want {}", gotext::Quote(audience),
                  gotext::Quote(issuerWithoutSlash(impl.Issuer) + "/delegation/<name>"));
  }
  // A given exchanger is used as it is, and the audience is then not applied to it here; a null
  // one is replaced by one bound to the issuer and this audience.
  if (!exchanger) exchanger = sts::New(impl.Issuer, audience, {sts::WithUserAgent(useragent::UserAgent())});
  // Unlike narrowingOptions, this passes both options even when a list is empty.
  return GrantExchange{exchanger, {sts::WithCapabilities(caps), sts::WithScope(scopes)}};
}

Result<std::string> grantToken(const Context& ctx, Impl& impl, sts::ExchangerPtr exchanger,
                               const std::string& audience, const std::vector<std::string>& caps,
                               const std::vector<std::string>& scopes) {
  ZOLVA_ASSIGN_OR_RETURN(GrantExchange grant, delegationGrantExchange(impl, exchanger, audience, caps, scopes));
  if (std::string assumed = signin::assumedIdentity(impl); !assumed.empty()) {
    grant.options.push_back(sts::WithIdentity(assumed));
    return mintViaIdentityToken(
        ctx, impl, grant.exchanger, grant.options,
        fmt::format("minting a delegation grant for audience {} as assumed identity {}", audience, assumed));
  }
  // No check of the token's life and no sorting of error codes comes first, unlike in
  // downscopedToken: whatever makes this exchange fail leads to the identity token.
  auto minted = refreshExchange(ctx, impl, grant.exchanger, grant.options);
  if (minted.ok()) return minted;
  // The refresh failure is not reported: the fallback's outcome is what counts.
  return mintViaIdentityToken(ctx, impl, grant.exchanger, grant.options,
                              fmt::format("minting a delegation grant for audience {}", audience));
}

Result<std::string> grantTokenNoLogin(const Context& ctx, Impl& impl, sts::ExchangerPtr exchanger,
                                      const std::string& audience, const std::vector<std::string>& caps,
                                      const std::vector<std::string>& scopes) {
  ZOLVA_ASSIGN_OR_RETURN(GrantExchange grant, delegationGrantExchange(impl, exchanger, audience, caps, scopes));
  // Refused before any exchange, because grantToken serves an assumed identity through
  // mintViaIdentityToken, which may prompt.
  if (std::string assumed = signin::assumedIdentity(impl); !assumed.empty()) {
    return Errorf("minting a delegation grant as assumed identity {} needs a fresh exchange, which a background "
                  "mint never makes; run `zolva auth login` as yourself",
                  assumed);
  }
  auto minted = refreshExchange(ctx, impl, grant.exchanger, grant.options);
  if (minted.ok()) return minted;
  // The new text includes the cause's message and wraps the cause itself, so callers can still
  // match it.
  return WrapText(minted.error(), fmt::format("minting a delegation grant for audience {} from your login: {}; run "
                                              "`zolva auth login`",
                                              audience, minted.error().Message()));
}

}  // namespace zolva::tokens
