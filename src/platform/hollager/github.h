// The image-hardening service's GitHub associations: starting the OAuth
// authorization of its GitHub App and linking the authorized account to a
// platform organization. Calls go through the platform connection (bearer,
// session id, retries, call log); remote refusals come back as the
// connection reports them, with their status details.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::connection {
class Connection;
}  // namespace zolva::platform::connection

// Declared only: the messages are built and read in .cc files, and the stub
// stays in github.cc.
namespace zolvane::platform::hollager::v1alpha1 {
class BeginGitHubOAuthResponse;
class LinkGitHubOrganizationRequest;
class LinkGitHubOrganizationResponse;
}  // namespace zolvane::platform::hollager::v1alpha1

namespace zolva::platform::hollager {

namespace hv1 = ::zolvane::platform::hollager::v1alpha1;

class GitHubAssociations {
 public:
  explicit GitHubAssociations(std::shared_ptr<const connection::Connection> conn);

  Result<hv1::BeginGitHubOAuthResponse> BeginGitHubOAuth(const Context& ctx, const std::string& group) const;
  Result<hv1::LinkGitHubOrganizationResponse> LinkGitHubOrganization(
      const Context& ctx, const hv1::LinkGitHubOrganizationRequest& req) const;

 private:
  std::shared_ptr<const connection::Connection> conn_;
  struct Stub;  // the service's stub
  std::shared_ptr<Stub> stub_;
};

}  // namespace zolva::platform::hollager
