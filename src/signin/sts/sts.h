// The client of the issuer's security token service: an identity token (or
// a platform token) is exchanged for a platform access token, and a refresh
// token for a fresh access token and its rotated successor. Two exchangers
// speak it: the gRPC one and an HTTP/1.1 one that posts forms to the
// service's HTTP paths, for networks whose proxies break HTTP/2.
//
// Exchangers keep no state between calls; every call works on its own copy
// of the options and its own connection, so one exchanger may be shared.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::sts {

struct TokenPair {
  std::string AccessToken;
  std::string RefreshToken;                         // empty when none was issued
  std::chrono::system_clock::time_point Expiry{};   // the zero instant when none was given
};

struct Options {
  std::string issuer;
  std::vector<std::string> audiences;
  std::string userAgent;
  std::string firstScope;  // the older single-scope field
  std::vector<std::string> scope;
  std::vector<std::string> capabilities;
  std::string identity;
  bool http1Downgrade = false;
  std::string identityProvider;
  bool delegated = false;
  std::string task;
};

using ExchangerOption = std::function<void(Options&)>;

ExchangerOption WithUserAgent(std::string userAgent);
// Sets the scopes; a non-empty list also sets the first scope.
ExchangerOption WithScope(std::vector<std::string> scopes);
ExchangerOption WithCapabilities(std::vector<std::string> capabilities);
ExchangerOption WithIdentity(std::string identity);
ExchangerOption WithIdentityProvider(std::string identityProvider);

// Waits `d` or until the context ends; the context's error then. Tests
// replace it to keep retries instant.
using Backoff = std::function<Status(const Context& ctx, std::chrono::nanoseconds d)>;
Status SleepContext(const Context& ctx, std::chrono::nanoseconds d);

class Exchanger {
 public:
  virtual ~Exchanger() = default;
  // Exchanges the subject token (sent as the bearer) for a platform token.
  virtual Result<TokenPair> Exchange(const Context& ctx, const std::string& token,
                                     const std::vector<ExchangerOption>& options = {}) const = 0;
  // Exchanges a refresh token for an access token and a rotated refresh
  // token (each empty when the answer lacks it); Expiry stays zero.
  virtual Result<TokenPair> Refresh(const Context& ctx, const std::string& refreshToken,
                                    const std::vector<ExchangerOption>& options = {}) const = 0;
};
using ExchangerPtr = std::shared_ptr<const Exchanger>;

// The gRPC exchanger; `audiences` is split at every "," (auth::SplitAudiences).
// `backoff` replaces the jittered wait between attempts.
ExchangerPtr New(std::string issuer, std::string_view audiences,
                 const std::vector<ExchangerOption>& options = {}, Backoff backoff = nullptr);
// The HTTP/1.1 form-post exchanger.
ExchangerPtr NewHTTP1DowngradeExchanger(std::string issuer, std::string_view audiences,
                                        const std::vector<ExchangerOption>& options = {},
                                        Backoff backoffTimer = nullptr);

// Whether `audience` is a delegation audience of `issuer`: the issuer (one
// trailing "/" dropped) + "/delegation/" + a non-empty rest without ",".
bool IsDelegationAudience(std::string_view issuer, std::string_view audience);

// The code a gateway error body names ({"code": 1..16}), or 0 for none.
int codeFromGatewayStatusBody(std::string_view body);

}  // namespace zolva::sts
