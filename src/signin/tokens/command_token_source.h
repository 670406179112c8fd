// A token source bound to one command and one audience, for commands that
// open their platform clients themselves: it hands out the cached access
// token and signs in again when that has run out. The token cache stays the
// source of truth; the source only keeps the last token in memory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zolva {
class Impl;
}
namespace zolva::cli {
class Command;
}

namespace zolva::tokens {

// An OAuth 2.0 token: no token type, so the bearer scheme applies.
struct OAuthToken {
  std::string AccessToken;
  std::chrono::system_clock::time_point Expiry{};
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<OAuthToken> Token() = 0;
};
using TokenSourcePtr = std::shared_ptr<TokenSource>;

// The sign-in the source runs when the cached token has no life left; on
// success a fresh access token of impl.Audience is in the cache.
using AudienceSignIn = std::function<Status(const Context& ctx, Impl& impl)>;
// Replaceable (tests). Default: the implicit sign-in.
AudienceSignIn& CommandSignIn();

class CommandTokenSource final : public TokenSource {
 public:
  CommandTokenSource(cli::Command& cmd, std::string aud) : cmd_(&cmd), aud_(std::move(aud)) {}
  // The cached token and its own expiry, after a sign-in when it has no
  // life left; errors name the audience.
  Result<OAuthToken> Token() override;

 private:
  cli::Command* cmd_;
  std::string aud_;
};

// Returns the last token while it is valid (an access token expiring more
// than 10 s ahead), else asks `inner`; concurrent callers wait for one fetch.
TokenSourcePtr ReuseTokenSource(TokenSourcePtr inner);

// The reusing source over a CommandTokenSource. Audience: the argument, else
// platform.audience, else platform.api.
TokenSourcePtr NewCommandTokenSource(cli::Command& cmd, std::string audience);

}  // namespace zolva::tokens
