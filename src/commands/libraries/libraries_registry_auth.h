// Which credential the libraries registry clients of a command send. The
// platform's own tokens (ZOLVA_AUTH_TOKEN, the libraries login token, pull
// tokens of the running program) go only to https on the production
// libraries registry host; any other host sees only what the user gave for
// it: flags, the registry variables or its .netrc entry.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "signin/tokens/credential_provider.h"

namespace zolva {
class Interactive;
}

namespace zolva::commands::libraries {

struct librariesAuthFlags {
  std::string parent;
  std::string token;
  std::string username;
  std::string password;
  bool noAuth = false;
  bool ignoreNetrc = false;
  bool verbose = false;
};

inline constexpr char kRegistryUsernameEnv[] = "ZOLVA_REGISTRY_USERNAME";
inline constexpr char kRegistryPasswordEnv[] = "ZOLVA_REGISTRY_PASSWORD";

// https to the production libraries registry host (any case, any port).
bool updateHashesHostIsLibrariesZvr(const std::string& url);

// The cached libraries login token while more than 5 minutes of it remain.
class librariesSessionProvider : public credentials::CredentialProvider {
 public:
  Result<std::optional<credentials::CredentialPair>> GetCredentials(const Context& ctx,
                                                                    const std::string& ecosystem) override;
};

// Whether some source makes the organization prompt unnecessary.
bool hasExplicitLibrariesAuth(const std::string& url, const librariesAuthFlags& flags);

// The name of the organization the registry's platform credentials are for,
// chosen among the user's organizations (their clients loaded) with `prompt`.
Result<std::string> pickLibrariesOrganization(const Context& ctx, Interactive& in, const std::string& prompt);

// One line to the command's error stream; may be empty.
using Logf = std::function<void(const std::string& line)>;
std::shared_ptr<credentials::CredentialProvider> selectLibrariesCredentialProvider(const std::string& url,
                                                                                   const Logf& logf,
                                                                                   const librariesAuthFlags& flags);

}  // namespace zolva::commands::libraries
