/*
 * Gets an access and refresh token pair by browser sign-in, by exchanging a subject token or by
 * spending the cached refresh token. The browser path runs the flow that CurrentFlows() supplies;
 * both exchange paths use the exchanger handed in or build one from the Impl's issuer and
 * audience. After a refresh, persistRefreshSuccessor replaces the old token in the cache.
 * assumedIdentity reads the cached access token instead and uses isDelegatedToken to rule out
 * delegated ones.
 */
#include "signin/engine/exchange.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/json.h"
#include "base/rpc_status.h"
#include "base/json_bounded.h"
#include "frame/impl.h"
#include "frame/logger.h"
#include "frame/useragent.h"
#include "frame/zolverr.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token.h"
#include "primitives/auth/token_form.h"
#include "signin/engine/session_audiences.h"

namespace zolva::signin {

namespace {

std::string userAgent() {
  static const std::string ua = useragent::UserAgent();
  return ua;
}

}  // namespace

// An empty token counts as not found when there is no error or one that none of the tests
// recognise. A timeout with an empty token gives false and so reaches the caller as a timeout.
bool loginResultIsNotFound(const std::string& identityToken, const Error& err) {
  if (err) {
    if (CurrentFlows().isSignInError(err)) return false;
    if (Is(err, DeadlineExceeded()) || Is(err, Canceled())) return false;
    // A callback token refused for its form is no unknown account.
    if (Is(err, auth::ErrMalformedToken())) return false;
  }
  return identityToken.empty();
}

Result<Tokens> getZolvaneToken(const Context& ctx, const Impl& impl, BrowserSignIn request) {
  logging::FromContext(ctx).Debug("initiating login", "issuer", impl.Issuer, "audience", impl.Audience, "audiences",
                                  gotext::Join(request.audiences, ","), "idp", request.identityProvider, "org-name",
                                  request.orgName, "invite-code", !request.inviteCode.empty(), "identity",
                                  request.identity, "email-login", request.emailLogin);
  auto [bounded, cancel] = WithTimeout(ctx, kBrowserSignInTimeout);
  // The request is this function's own copy, so the caller's setting stays. Clearing the flag also
  // keeps the notice about a missing refresh token quiet for an assumed identity.
  if (!request.identity.empty()) request.createRefreshToken = false;
  Result<BrowserTokens> got = CurrentFlows().browser(bounded, impl, request);
  cancel();
  Error err = got.ok() ? Error() : got.error();
  std::string access = got.ok() ? got->access : std::string();
  if (loginResultIsNotFound(access, err)) {
    logging::FromContext(ctx).Debug("failed to login", "err", err);
    return NewRpcError(RpcStatus{rpccode::kNotFound, "account not found", {}});
  }
  // Must follow the not-found test, or unrecognised errors would leave here unchanged. Past this
  // return the access token is not empty: success with an empty one has already become NotFound.
  if (!got.ok()) return got.error();
  if (request.createRefreshToken && !got->access.empty() && got->refresh.empty()) {
    logging::FromContext(ctx).Info("no refresh token issued; session will not auto-renew");
  }
  return Tokens{got->access, got->refresh};
}

Result<Tokens> stsExchange(const Context& ctx, const Impl& impl, sts::ExchangerPtr exchanger,
                           const std::string& subject, std::vector<sts::ExchangerOption> options) {
  // Added before the exchanger is built because the same list goes to both sts::New and Exchange.
  // No deadline is added here; ctx goes through as the caller bounded it.
  options.push_back(sts::WithUserAgent(userAgent()));
  if (!exchanger) exchanger = sts::New(impl.Issuer, impl.Audience, options);
  Result<sts::TokenPair> pair = exchanger->Exchange(ctx, subject, options);
  if (!pair.ok()) return pair.error();
  return Tokens{pair->AccessToken, pair->RefreshToken};
}

Result<Tokens> stsExchangeRefreshToken(const Context& ctx, const Impl& impl, sts::ExchangerPtr exchanger,
                                       const std::vector<sts::ExchangerOption>& options) {
  Result<std::string> old = token::Load(token::kRefreshToken, impl.Audience);
  if (!old.ok()) return zolverr::New(old.error(), zolverr::kCodeToken, "failed to load refresh token");
  if (!exchanger) exchanger = sts::New(impl.Issuer, impl.Audience, {sts::WithUserAgent(userAgent())});
  auto [bounded, cancel] = WithTimeout(ctx, kExchangeTimeout);
  Result<sts::TokenPair> pair = exchanger->Refresh(bounded, *old, options);
  if (!pair.ok()) {
    cancel();
    return zolverr::New(pair.error(), zolverr::kCodeToken, "failed to refresh token");
  }
  // Stored before returning so that the next refresh finds the successor. A failed save is logged
  // inside and does not fail this call: the caller still gets its tokens.
  persistRefreshSuccessor(bounded, *old, pair->RefreshToken, {impl.Audience});
  cancel();
  return Tokens{pair->AccessToken, pair->RefreshToken};
}

void persistRefreshSuccessor(const Context& ctx, const std::string& oldToken, const std::string& newToken,
                             const std::vector<std::string>& audiences) {
  std::string oldTrimmed = gotext::TrimSpace(oldToken);
  std::string newTrimmed = gotext::TrimSpace(newToken);
  // An empty successor leaves nothing to store. Both sides are trimmed so that a trailing newline
  // in the cache does not pass for a different token.
  if (newTrimmed.empty() || newTrimmed == oldTrimmed) return;

  std::vector<std::string> candidates;
  auto add = [&](const std::string& a) {
    if (!a.empty() && std::find(candidates.begin(), candidates.end(), a) == candidates.end()) candidates.push_back(a);
  };
  for (const auto& a : audiences) add(a);
  // With audiences {a} and an old token whose aud is [a, b], the candidates become a, b. Claims
  // that cannot be read add nothing, and the given audiences are still tried.
  if (Result<RefreshTokenClaims> claims = refreshTokenClaims(oldTrimmed); claims.ok()) {
    for (const auto& a : claims->audiences) add(a);
  }

  for (const auto& audience : candidates) {
    Result<std::string> stored = token::Load(token::kRefreshToken, audience);
    // Compare before write: an audience that holds another token (none, or a
    // successor another process already wrote) keeps it.
    if (!stored.ok() || gotext::TrimSpace(*stored) != oldTrimmed) continue;
    if (Status saved = token::Save(newTrimmed, token::kRefreshToken, audience); !saved.ok()) {
      Result<std::string> path = token::Path(token::kRefreshToken, audience);
      logging::ErrorContextf(ctx,
                             "could not save the rotated refresh token to {}: {}; this session is signed out at its "
                             "next refresh until that file is writable",
                             path.ok() ? *path : audience, saved.error().Message());
    }
  }
}

// Only the last act_chain entry decides: kinds [transferred, other] give false, [other,
// transferred] give true. Each type is tested before its value is read, so input of another shape
// gives false.
bool isDelegatedToken(const std::string& token) {
  Result<std::string> payload = auth::decodeToken(token);
  if (!payload.ok()) return false;
  nlohmann::json claims = boundedjson::ParseOrDiscarded(*payload);
  if (!claims.is_object()) return false;
  auto chain = claims.find("act_chain");
  if (chain == claims.end() || !chain->is_array() || chain->empty()) return false;
  const auto& last = chain->back();
  if (!last.is_object()) return false;
  auto kind = last.find("kind");
  return kind != last.end() && kind->is_string() && kind->get<std::string>() == "transferred";
}

std::string assumedIdentity(const Impl& impl) {
  Result<std::string> cached = token::Load(token::kOIDCToken, impl.Audience);
  if (!cached.ok()) return "";
  auto issSub = auth::ExtractIssuerAndSubject(*cached);
  if (!issSub.ok()) return "";
  const auto& [issuer, subject] = *issSub;
  // Only a subject with a slash counts as assumed: org/robot from the Impl's own issuer is
  // returned, plain robot gives an empty string, and so does a token from another issuer.
  if (issuer != impl.Issuer || subject.find('/') == std::string::npos || isDelegatedToken(*cached)) return "";
  return subject;
}

}  // namespace zolva::signin
