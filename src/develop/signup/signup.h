// What signing up through `develop init` reads from the platform, in plain
// records, so that the command names no generated message: the precondition
// violations a refusal carries in its status details, and the
// image-hardening service's GitHub OAuth start and organization link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::hollager {
class GitHubAssociations;
}  // namespace zolva::platform::hollager

namespace zolva::develop::signup {

// One precondition violation of a refusal.
struct Violation {
  std::string type, subject, description;
};
// The first violation of `type` in the error's status details, when its
// status code is `code`.
std::optional<Violation> ViolationWithCode(const Error& err, int code, const std::string& type);

// The start of the service's GitHub OAuth: its App's client and the state
// the authorization must hand back.
struct GitHubOAuthStart {
  std::string ClientID, State;
};
Result<GitHubOAuthStart> BeginGitHubOAuth(const Context& ctx, const platform::hollager::GitHubAssociations& gh,
                                          const std::string& group);

// Links the authorized GitHub account `Organization` (empty: the
// authorizing user) to the platform organization `Group`.
struct GitHubLinkRequest {
  std::string Group, Organization, Code, RedirectURI, CodeVerifier, State;
};
struct GitHubLink {
  std::string Organization;  // empty when the service names none
  int64_t InstallationID = 0;
};
Result<GitHubLink> LinkGitHubOrganization(const Context& ctx, const platform::hollager::GitHubAssociations& gh,
                                          const GitHubLinkRequest& request);

}  // namespace zolva::develop::signup
