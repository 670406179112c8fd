// What stands between a command's Impl and the security token service:
// the browser sign-in with its "account not found" rule, plain and
// refresh-token exchanges, refresh-token rotation, and the assumed-identity
// and delegated-token tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "signin/engine/flows.h"
#include "signin/sts/sts.h"

namespace zolva {
class Impl;
}

namespace zolva::signin {

// Bound of every token exchange (shared with the develop commands): that of
// every request of a sign-in.
inline constexpr std::chrono::seconds kExchangeTimeout = login::kRequestTimeout;
// A token with this much life or less is renewed before it is used.
inline constexpr std::chrono::seconds kRenewMargin{30};
// Bound of the whole browser sign-in.
inline constexpr std::chrono::seconds kBrowserSignInTimeout{300};

struct Tokens {
  std::string access, refresh;
};

// The browser sign-in: 300 s bound, no refresh token for an assumed
// identity, and every token-less outcome that is not the sign-in's own
// error, a timeout or a cancellation reported as NotFound "account not found".
Result<Tokens> getZolvaneToken(const Context& ctx, const Impl& impl, BrowserSignIn request);

bool loginResultIsNotFound(const std::string& identityToken, const Error& err);

// Exchanges `subject` through `exchanger` (or the gRPC one for the Impl's
// issuer and audience), adding the program's user agent.
Result<Tokens> stsExchange(const Context& ctx, const Impl& impl, sts::ExchangerPtr exchanger,
                           const std::string& subject, std::vector<sts::ExchangerOption> options = {});

// Exchanges the audience's cached refresh token and rotates it in every
// audience that still held the old one. Failures carry code 101 and keep
// the service's status readable.
Result<Tokens> stsExchangeRefreshToken(const Context& ctx, const Impl& impl, sts::ExchangerPtr exchanger,
                                       const std::vector<sts::ExchangerOption>& options = {});

// Writes `newToken` to the given audiences and to those named by the old
// token's "aud" claim, but only where the cache still holds `oldToken`.
void persistRefreshSuccessor(const Context& ctx, const std::string& oldToken, const std::string& newToken,
                             const std::vector<std::string>& audiences);

// The identity the cached access token of the Impl's audience acts as, or "".
std::string assumedIdentity(const Impl& impl);
bool isDelegatedToken(const std::string& token);

}  // namespace zolva::signin
