/*
 * Chooses the credentials a registry client sends, from flags, environment variables, the cached
 * login token, a freshly minted token and .netrc. A complete user name and password, or the wish
 * for no authentication, settles the choice at once; otherwise the remaining sources are collected
 * into a chain in order of preference. One host test decides whether the platform's own tokens may
 * join that chain. A separate check goes through much the same sources beforehand to tell whether
 * the user must be asked for an organization, so a change to one usually needs the other.
 */
#include "commands/libraries/libraries_registry_auth.h"

#include "frame/interactive.h"
#include "cmdkit/group_picker.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "frame/config.h"
#include "libraries/credentials/providers.h"
#include "libraries/credentials/token_payload.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "primitives/auth/token.h"

namespace zolva::commands::libraries {

namespace {

using credentials::CredentialPair;
using credentials::CredentialProvider;

// A token needs more than this left: with exactly 300 seconds it is already passed over, with 301
// it is offered.
constexpr std::chrono::seconds kSessionMargin{300};

// Makes unset and empty the same, and avoids building a std::string from a null pointer, which is
// undefined.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string productionHost() { return zolva::libraries::ProductionLibrariesRegistryHost(); }

// The chosen chain, where having nothing to offer is no failure: the
// request then goes without credentials and the registry's answer (a 401)
// is explained with the credential that was used, none.
class optionalChain : public CredentialProvider {
 public:
  explicit optionalChain(std::shared_ptr<CredentialProvider> chain) : chain_(std::move(chain)) {}
  Result<std::optional<CredentialPair>> GetCredentials(const Context& ctx, const std::string& ecosystem) override {
    auto got = chain_->GetCredentials(ctx, ecosystem);
    // Only this one error becomes an empty result; a source that failed for another reason still
    // reports it.
    if (!got.ok() && Is(got.error(), credentials::ErrNoCredentialsAvailable())) return std::optional<CredentialPair>();
    return got;
  }

 private:
  std::shared_ptr<CredentialProvider> chain_;
};

}  // namespace

// A URL that does not parse, or plain http to the same host, gives false and so keeps the
// platform's tokens out. Hostname() leaves the port out of the comparison.
bool updateHashesHostIsLibrariesZvr(const std::string& url) {
  Result<URL> u = ParseURL(url);
  return u.ok() && gotext::ToLower(u->scheme) == "https" && SameHost(u->Hostname(), productionHost());
}

Result<std::optional<CredentialPair>> librariesSessionProvider::GetCredentials(const Context&, const std::string&) {
  const std::string host = productionHost();
  Result<std::string> path = token::Path(token::kOIDCToken, host);
  // A missing file just means the user has not logged in, so the next source gets its turn. If the
  // path itself cannot be found, Load below is left to report why.
  if (path.ok() && !files::Exists(*path)) return std::optional<CredentialPair>();
  Result<std::string> raw = token::Load(token::kOIDCToken, host);
  if (!raw.ok()) return Wrapf(raw.error(), "reading {} session token", host);
  std::string tok = gotext::TrimSpace(*raw);
  if (tok.empty()) return std::optional<CredentialPair>();
  auto expiry = libcredentials::TokenExpiry(tok);
  // A token whose expiry cannot be read is treated like one about to expire: it is not offered,
  // and no error is raised.
  if (!expiry.ok() || *expiry - std::chrono::system_clock::now() <= kSessionMargin) {
    return std::optional<CredentialPair>();
  }
  return std::optional<CredentialPair>(
      CredentialPair{credentials::kTokenUser, tok, "zolva auth login --audience=" + host});
}

// The empty last argument means no organization is given in advance.
Result<std::string> pickLibrariesOrganization(const Context& ctx, Interactive& in, const std::string& prompt) {
  interactive::Group& picker = in.Group();
  picker.SetShowOrgsOnly(true);
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group picked, picker.ValidateOrSelect(ctx, prompt, ""));
  return picked.Name;
}

// Answers from what is at hand, without minting a token. Half a pair, such as a user name without
// a password, does not count, just as the selection below ignores it.
bool hasExplicitLibrariesAuth(const std::string& url, const librariesAuthFlags& flags) {
  if (!flags.token.empty()) return true;
  if (!flags.username.empty() && !flags.password.empty()) return true;
  if (!env(kRegistryUsernameEnv).empty() && !env(kRegistryPasswordEnv).empty()) return true;
  if (updateHashesHostIsLibrariesZvr(url)) {
    std::string tok = gotext::TrimSpace(env(credentials::kAuthTokenEnv));
    // A token minted for another audience does not count, since the guard in the chain would skip
    // it and leave the request without credentials.
    if (!tok.empty() && libcredentials::TokenUsableForAudience(tok, productionHost())) return true;
    librariesSessionProvider session;
    auto got = session.GetCredentials(Context::Background(), "");
    // Three things must hold: the lookup worked, it found a token, and the token is not empty. A
    // read error here only means the prompt stays necessary.
    if (got.ok() && *got && !(*got)->Password.empty()) return true;
  }
  if (flags.ignoreNetrc) return false;
  return libcredentials::NetrcHasHost(url);
}

std::shared_ptr<CredentialProvider> selectLibrariesCredentialProvider(const std::string& url, const Logf& logf,
                                                                      const librariesAuthFlags& flags) {
  // Tested first, so it overrides credentials given by flag or environment.
  if (flags.noAuth) return std::make_shared<libcredentials::AnonymousCredentialProvider>();
  // A complete pair ends the choice, ahead of --token and without .netrc to fall back on.
  if (!flags.username.empty() && !flags.password.empty()) {
    return std::make_shared<libcredentials::BasicAuthCredentialProvider>(flags.username, flags.password,
                                                                         "--username/--password flags");
  }
  // Both variables must be set; the pair also comes before --token, which only enters the chain
  // further down.
  const std::string envUser = env(kRegistryUsernameEnv), envPassword = env(kRegistryPasswordEnv);
  if (!envUser.empty() && !envPassword.empty()) {
    return std::make_shared<libcredentials::BasicAuthCredentialProvider>(
        envUser, envPassword, fmt::format("{}/{} env vars", kRegistryUsernameEnv, kRegistryPasswordEnv));
  }
  std::vector<std::shared_ptr<CredentialProvider>> chain;
  // Stands outside the host test because the user named this token for the registry at hand,
  // whichever host that is.
  if (!flags.token.empty()) chain.push_back(std::make_shared<credentials::LiteralCredentialProvider>(flags.token));
  if (updateHashesHostIsLibrariesZvr(url)) {
    const std::string host = productionHost();
    // Shared through a pointer because copies of the lambda must see one flag; a plain captured
    // bool would be copied along with it.
    auto noticed = std::make_shared<std::atomic<bool>>(false);
    auto onSkip = [logf, noticed, host](const std::vector<std::string>& audiences) {
      // exchange returns the old value while setting the flag, so the notice appears once even if
      // several threads skip the token together.
      if (!logf || noticed->exchange(true)) return;
      logf(fmt::format("ignoring {}: its audience {} does not include {}, so {} would reject it; mint one with "
                       "'zolva auth token --audience {}'",
                       credentials::kAuthTokenEnv, gotext::FormatList(audiences), gotext::Quote(host), host, host));
    };
    // Unset, the variable has nothing to offer; only a set one can fail.
    if (!gotext::TrimSpace(env(credentials::kAuthTokenEnv)).empty()) {
      chain.push_back(std::make_shared<libcredentials::AudienceGuardCredentialProvider>(
          std::make_shared<credentials::EnvCredentialProvider>(credentials::kAuthTokenEnv, ""), host, onSkip));
    }
    chain.push_back(std::make_shared<librariesSessionProvider>());
    // Minting needs an organization, so without a parent this source is left out.
    if (!flags.parent.empty()) {
      // The running program mints the pull token, never another `zolva`
      // found on the search path.
      auto program = std::make_shared<credentials::ZolvaCredentialProvider>(
          credentials::RunningExecutable(), flags.verbose, flags.parent, config::ChildArguments());
      if (program->IsAvailable()) chain.push_back(std::move(program));
    }
  }
  if (!flags.ignoreNetrc) chain.push_back(std::make_shared<libcredentials::NetrcCredentialProvider>(url));
  // The outer wrapper turns an empty-handed chain, even one with no sources at all, into a request
  // without credentials.
  return std::make_shared<optionalChain>(std::make_shared<credentials::DefaultCredentialProvider>(std::move(chain)));
}

}  // namespace zolva::commands::libraries
