// A fake of the image-hardening service's GitHub associations. It hands out
// a client id and a fresh state per authorization, and links only what the
// service would: a request naming the organization, carrying the code, a
// loopback redirect URI and a verifier, and the state it handed out (else
// INVALID_ARGUMENT). Queued refusals (the service's precondition refusals:
// App not installed, account linked elsewhere, terms not accepted) answer
// the next links first. Calls are recorded with their metadata; a call
// without the expected bearer is UNAUTHENTICATED.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/call_log.h"
#include "zolvane/platform/hollager/v1alpha1/github.grpc.pb.h"

namespace zolva::fake::hollager {

namespace hv1 = ::zolvane::platform::hollager::v1alpha1;

class GitHubAssociationsFake final : public hv1::GitHubAssociations::Service {
 public:
  void RequireBearer(const std::string& token) { log_.SetBearer("Bearer " + token); }
  void RefuseLink(grpc::Status refusal);
  std::vector<RecordedCall> Calls(std::string_view method = {}) const { return log_.Calls(method); }

  grpc::Status BeginGitHubOAuth(grpc::ServerContext* ctx, const hv1::BeginGitHubOAuthRequest* req,
                                hv1::BeginGitHubOAuthResponse* resp) override;
  grpc::Status LinkGitHubOrganization(grpc::ServerContext* ctx, const hv1::LinkGitHubOrganizationRequest* req,
                                      hv1::LinkGitHubOrganizationResponse* resp) override;

 private:
  CallLog log_;
  std::mutex mu_;
  std::vector<grpc::Status> refusals_;
  std::set<std::string> states_;
  long next_ = 1;
};

}  // namespace zolva::fake::hollager
