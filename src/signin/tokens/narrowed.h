// Tokens that are not the cached token of a command's audience: a token
// narrowed to some capabilities and groups, a token minted from a brand-new
// identity token, delegation grants, and the public-puller token that lets
// catalog listings read as the environment's public-puller identity. None
// but the public-puller token is cached.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "signin/sts/sts.h"

namespace zolva {
class Impl;
}

namespace zolva::tokens {

// Sentinels, matched with Is() through any wrapping.
const Error& errNoPublicPullerIdentity();
const Error& errLoginWithoutRefreshToken();

// Whether the command may prompt: its Impl allows it, or standard error is
// a terminal. Replaceable (tests).
std::function<bool(const Impl&)>& isInteractiveForMint();

// Signs in for a refresh token when the cached one has 30 s or less left.
Status ensureRefreshToken(const Context& ctx, Impl& impl);

// A token narrowed to `caps` and `scopes`: a refresh-token exchange, with a
// new sign-in (or an identity token) when the refresh token is missing or
// rejected and someone or something can answer for it.
Result<std::string> downscopedToken(const Context& ctx, Impl& impl, sts::ExchangerPtr exchanger,
                                    const std::vector<std::string>& caps, const std::vector<std::string>& scopes);

// Exchanges a brand-new identity token (ambient CI credentials, else the
// device-code sign-in) under the exchange timeout. `reason` names what needs it.
Result<std::string> mintViaIdentityToken(const Context& ctx, Impl& impl, sts::ExchangerPtr exchanger,
                                         std::vector<sts::ExchangerOption> options, const std::string& reason);

using IdentityTokenForMint =
    std::function<Result<std::pair<std::string, std::vector<sts::ExchangerOption>>>(const Context&, Impl&)>;
// Replaceable; default: the headless (device-code) sign-in with the
// configured sign-in defaults.
IdentityTokenForMint& identityTokenForMint();

// The cached public-puller token of the audience, else one minted from the
// user's own access token for the environment's public-puller identity.
Result<std::string> getPublicPullerToken(const Context& ctx, Impl& impl);

// ---- delegation grants

// The exchanger and options that mint a grant for `audience`.
struct GrantExchange {
  sts::ExchangerPtr exchanger;
  std::vector<sts::ExchangerOption> options;
};
Result<GrantExchange> delegationGrantExchange(const Impl& impl, sts::ExchangerPtr exchanger,
                                              const std::string& audience, const std::vector<std::string>& caps,
                                              const std::vector<std::string>& scopes);
// From the cached refresh token, else from a fresh identity token.
Result<std::string> grantToken(const Context& ctx, Impl& impl, sts::ExchangerPtr exchanger,
                               const std::string& audience, const std::vector<std::string>& caps,
                               const std::vector<std::string>& scopes);
// From the cached refresh token only; never signs in (background mints).
Result<std::string> grantTokenNoLogin(const Context& ctx, Impl& impl, sts::ExchangerPtr exchanger,
                                      const std::string& audience, const std::vector<std::string>& caps,
                                      const std::vector<std::string>& scopes);

}  // namespace zolva::tokens
