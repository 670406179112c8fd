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
#include "zolvane/platform/hollager/v1alpha1/github.grpc.pb.h"

namespace zolva::platform::connection {
class Connection;
}  // namespace zolva::platform::connection

namespace zolva::platform::hollager {

namespace hv1 = ::zolvane::platform::hollager::v1alpha1;

class GitHubAssociations {
 public:
  explicit GitHubAssociations(std::shared_ptr<const connection::Connection> conn);
  // A stub of the caller's (tests).
  GitHubAssociations(std::shared_ptr<const connection::Connection> conn,
                     std::shared_ptr<hv1::GitHubAssociations::StubInterface> stub);

  Result<hv1::BeginGitHubOAuthResponse> BeginGitHubOAuth(const Context& ctx, const std::string& group) const;
  Result<hv1::LinkGitHubOrganizationResponse> LinkGitHubOrganization(
      const Context& ctx, const hv1::LinkGitHubOrganizationRequest& req) const;

 private:
  std::shared_ptr<const connection::Connection> conn_;
  std::shared_ptr<hv1::GitHubAssociations::StubInterface> stub_;
};

}  // namespace zolva::platform::hollager
