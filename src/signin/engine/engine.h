// The engine of every sign-in. A sign-in record (loginImpl) on a copy of the
// command's Impl, whose Audience is the current audience, obtains a platform
// access token for it and leaves it in the token cache, trying in order: the
// cached refresh token, an identity token (ambient CI credentials, a given
// token or file, the device-code sign-in), and the browser sign-in.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/impl.h"
#include "primitives/capabilities/capabilities.h"
#include "signin/engine/exchange.h"
#include "signin/engine/flows.h"
#include "signin/sts/sts.h"

namespace zolva::signin {

// "no credentials available non-interactively"; wrapped with the audience.
const Error& errNoCredentialsNonInteractive();
// A record with deferPerson set stops with this where it would wait for a
// person (the implicit sign-in then retries outside the refresh lock).
const Error& ErrNeedsPerson();

// The engine's waits, replaceable so that tests run instantly.
struct Waits {
  std::function<Status(const Context&, std::chrono::nanoseconds)> sleep;  // default: sts::SleepContext
  std::chrono::nanoseconds ambientBase = std::chrono::seconds(1);
};

class loginImpl : public Impl {
 public:
  explicit loginImpl(const Impl& impl) : Impl(impl) {}

  std::string identityToken;
  std::string inviteCode;
  std::string identityUID;
  std::string identityProvider;
  std::string orgName;
  std::vector<std::string> scope;
  std::string socialLogin;
  std::vector<capabilities::Capability> capabilities;
  bool createGroup = false;
  bool refresh = false;
  bool refreshOnly = false;
  bool headless = false;
  bool preferAmbient = false;
  bool createRefreshToken = false;
  bool stshttp1Downgrade = false;
  bool validate = false;
  bool skipBrowser = false;
  bool interactive = false;
  bool silent = false;
  std::vector<std::string> audiences;
  bool widenSession = false;
  bool implicit = false;
  bool refreshAll = false;
  // Stop with ErrNeedsPerson instead of waiting for a person.
  bool deferPerson = false;

  Waits waits;

  Status ExchangeToken(const Context& ctx);
  // An empty token without error: use the browser sign-in.
  Result<std::string> getIdentityToken(const Context& ctx);
  Result<Tokens> exchangeIdentityToken(const Context& ctx, const std::string& identityToken,
                                       const std::vector<std::string>& audiences,
                                       const std::vector<sts::ExchangerOption>& options);
  Result<Tokens> stsExchange(const Context& ctx, const std::string& identityToken,
                             const std::vector<std::string>& audiences,
                             const std::vector<sts::ExchangerOption>& options);
  // Who handed the access token over, as its refusals name it.
  enum class Answerer { kTokenService, kBrowserSignIn };
  // Keeps the tokens of a sign-in; an access token that is not fit for the
  // current audience (malformed, for another audience, expired, without an
  // expiry) is refused with code 101 before anything is written.
  Status saveTokensWriting(const Context& ctx, const std::vector<std::string>& audiences,
                           const std::string& accessToken, bool issued, const std::string& refreshToken,
                           Answerer answerer = Answerer::kTokenService);
  Status saveAccessToken(const std::string& token);
  void dropAccessToken(const Context& ctx, const std::string& audience);
  sts::ExchangerPtr refreshExchanger() const;
  bool useRefreshToken() const;
  Status chooseIdentityProviderFrom(const Context& ctx, std::vector<std::string> choices);
  Status setLoginDefaults(const std::string& orgName, const std::string& identityProvider,
                          const std::string& socialLogin);

  // Whether no output format was chosen (progress messages are shown).
  bool showsProgress() const { return OutputFormat.empty(); }

 private:
  struct Once {
    std::once_flag flag;
    std::string token;
    Error err;
    bool interactive = false;
  };
  Status exchangeWithRefreshToken(const Context& ctx, bool* fallThrough);
  Status signInWithBrowser(const Context& ctx);
  Result<std::vector<std::string>> capabilityNames(const Context& ctx) const;
  void acquireIdentityTokenOnce(const Context& ctx);
  Status sleep(const Context& ctx, std::chrono::nanoseconds d) const;

  std::shared_ptr<Once> once_ = std::make_shared<Once>();
};

// Whether an access token the token service (or the browser sign-in)
// answered may be kept for `audience`: readable, naming the audience, with
// an expiry ahead. A refusal has code 101 and names what is wrong ("the
// token service answered an expired token").
Status checkIssuedToken(const std::string& token, const std::string& audience,
                        loginImpl::Answerer answerer = loginImpl::Answerer::kTokenService);

// i × 2 s plus up to i × 2 s of jitter.
std::chrono::nanoseconds exchangeRetryBackoff(int attempt);

// The six labels callers offer, in order.
std::vector<std::string> identityProviderChoices();

}  // namespace zolva::signin
