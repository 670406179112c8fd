/*
 * Calls the GitHub association client and searches refusals, handing back plain records in place
 * of generated messages. BeginGitHubOAuth yields the client ID and state that start an
 * authorization, and LinkGitHubOrganization sends the code and state on to make the link. Both
 * return a failed call's error as it came, so its status details stay there for ViolationWithCode
 * to search.
 */
#include "develop/signup/signup.h"

#include "base/rpc_status.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "platform/hollager/github.h"
#include "zolvane/platform/hollager/v1alpha1/github.pb.h"

namespace zolva::develop::signup {

// The details are a serialized google.rpc.Status whose list may mix message types, so entries
// other than PreconditionFailure are skipped. A missing status, another code, empty or unparsable
// details and an unmatched type all give nullopt alike.
std::optional<Violation> ViolationWithCode(const Error& err, int code, const std::string& type) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  if (!status || status->code != code) return std::nullopt;
  google::rpc::Status details;
  if (status->details.empty() || !details.ParseFromString(status->details)) return std::nullopt;
  for (const auto& any : details.details()) {
    google::rpc::PreconditionFailure failure;
    if (!any.Is<google::rpc::PreconditionFailure>() || !any.UnpackTo(&failure)) continue;
    for (const auto& v : failure.violations())
      if (v.type() == type) return Violation{v.type(), v.subject(), v.description()};
  }
  return std::nullopt;
}

Result<GitHubOAuthStart> BeginGitHubOAuth(const Context& ctx, const platform::hollager::GitHubAssociations& gh,
                                          const std::string& group) {
  auto begun = gh.BeginGitHubOAuth(ctx, group);
  if (!begun.ok()) return begun.error();
  return GitHubOAuthStart{begun->client_id(), begun->state()};
}

Result<GitHubLink> LinkGitHubOrganization(const Context& ctx, const platform::hollager::GitHubAssociations& gh,
                                          const GitHubLinkRequest& request) {
  ::zolvane::platform::hollager::v1alpha1::LinkGitHubOrganizationRequest req;
  req.set_group(request.Group);
  req.set_organization(request.Organization);
  req.set_code(request.Code);
  req.set_redirect_uri(request.RedirectURI);
  req.set_code_verifier(request.CodeVerifier);
  req.set_state(request.State);
  auto linked = gh.LinkGitHubOrganization(ctx, req);
  if (!linked.ok()) return linked.error();
  return GitHubLink{linked->organization(), linked->installation_id()};
}

}  // namespace zolva::develop::signup
