// The Pelvarin STS: an outside service that trades a platform token for a
// short-lived GitHub token under a trust policy kept in GitHub. Here: the
// exchange, the revocation at GitHub, and running a child with the token.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::commands::authfamily::pelvarin {

// The built-in endpoints; both can be changed per command (hidden flags).
inline constexpr char kDefaultSTSOrigin[] = "https://sts.pelvarin.dev";
inline constexpr char kDefaultGitHubAPI[] = "https://api.github.com";

// The platform audience a token for `origin` is minted for: its host name.
Result<std::string> AudienceOf(const std::string& origin);

struct ExchangeRequest {
  std::string origin;         // the STS origin
  std::string platformToken;  // sent as the bearer credential
  std::string scope;          // "org" or "org/repo"
  std::string identity;       // the trust policy's name
};

// The GitHub token the STS answers with. Retried while the service is
// unavailable (three attempts).
Result<std::string> Exchange(const Context& ctx, const ExchangeRequest& request);

// DELETE <api>/installation/token with the token as bearer; 204 is success.
Status Revoke(const Context& ctx, const std::string& githubAPI, const std::string& token);

// Runs argv[0] with the rest as arguments, the streams of this process, and
// this process's environment with GITHUB_TOKEN set to `token` (an inherited
// one is dropped). Cancelling `ctx` kills the child. The child's exit status
// (128 + signal for a signalled child), or an error when it cannot start.
Result<int> RunWithToken(const Context& ctx, const std::vector<std::string>& argv, const std::string& token);

}  // namespace zolva::commands::authfamily::pelvarin
