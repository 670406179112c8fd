// What the sub-commands of `auth` share. Private to the family's files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "cli/command.h"

namespace zolva {
class Impl;
class Interactive;
}  // namespace zolva

namespace zolva::commands::authfamily {

// The sign-in flags of `auth login`, which `auth status` and
// `auth pelvarin-sts` accept as well.
struct SignInFlags {
  bool Headless = false;
  std::string Identity, IdentityProvider, IdentityToken, OrgName, SocialLogin;

  // Adds the six flags; `identityHelp` replaces the help of --identity when given.
  void AddFlags(cli::Command& cmd, const std::string& identityHelp = {});
};

std::unique_ptr<cli::Command> StatusCmd();
std::unique_ptr<cli::Command> TokenCmd();
std::unique_ptr<cli::Command> LogoutCmd();
std::unique_ptr<cli::Command> DeleteAccountCmd();
std::unique_ptr<cli::Command> PelvarinSTSCmd();

// ---- Pull tokens and `auth configure` (auth_pull_token.cc, auth_configure*.cc).

inline constexpr char kPullTokenTTLHelp[] =
    "Time To Live for the validity of the pull token. Valid unit strings range from nanoseconds to hours and are "
    "`ns`, `us`, `ms`, `s`, `m`, and `h`. Maximum value is 8760h or one year.";

// The libraries API's ecosystem names but UNKNOWN, lower-cased.
const std::vector<std::string>& ValidEcosystems();
std::unique_ptr<cli::Command> PullTokenCmd();

// The flags of a library-registry member of `auth configure`.
struct ConfigureRegistryOptions {
  SignInFlags signIn;
  bool PullToken = false;
  std::string Name = "pull-token";
  Duration TTL = std::chrono::hours(720);
  std::string Parent;
  std::vector<std::string> Scope;
};
// --pull-token (its default: the current value), --name, --ttl, --parent, --scope.
void AddPullTokenFlags(cli::Command& cmd, ConfigureRegistryOptions& o, const std::string& pullTokenHelp);
// The configure members print no listing: their help leaves the global
// --output out and is otherwise their parent's help.
void HideOutputInHelp(cli::Command& cmd);

std::unique_ptr<cli::Command> AuthConfigure(bool experimentalRuby);
std::unique_ptr<cli::Command> AuthConfigureDocker();
std::unique_ptr<cli::Command> AuthConfigureNpm();
std::unique_ptr<cli::Command> AuthConfigureRefreshService();
std::unique_ptr<cli::Command> authConfigureDocker(const std::string& word, const std::string& invocation);

// Whether the organization shows an entitlement to `ecosystem` (a name of
// ValidEcosystems); a failed listing is a remote-call error.
Result<bool> LibraryEntitled(const Context& ctx, Impl& impl, const std::string& orgID, const std::string& ecosystem);
// Unix seconds `ttl` from now.
int64_t ExpiryAfter(Duration ttl);
// Signs in for `audience` with the sign-in flags, as `auth login` would.
Status SignInFor(const Context& ctx, cli::Command& c, const SignInFlags& flags, const std::vector<std::string>& scope,
                 const std::string& audience);
// A session token for the libraries registry's audience.
Result<std::string> librariesSessionToken(cli::Command& c, const ConfigureRegistryOptions& o);
bool gitTracks(const Context& ctx, const std::string& path);
void warnIfGitTracked(const Context& ctx, Impl& impl, const std::string& path);

Status npmPullToken(Interactive& in, const Context& ctx, ConfigureRegistryOptions& o);
Status npmSessionToken(cli::Command& c, ConfigureRegistryOptions& o);
Status nugetPullToken(Interactive& in, const Context& ctx, ConfigureRegistryOptions& o);
Status nugetSessionToken(cli::Command& c, ConfigureRegistryOptions& o);
Status bundlerPullToken(Interactive& in, const Context& ctx, ConfigureRegistryOptions& o);
extern const char kBundlerLongHelp[];

}  // namespace zolva::commands::authfamily
