/*
 * Makes the two GitHub association calls over a shared platform connection. The constructor
 * creates one stub on the connection's channel, and both methods pass that stub, a method path and
 * an empty response to the same call function. The response is returned only if the call
 * succeeded.
 */
#include "platform/hollager/github.h"

#include <grpcpp/channel.h>

#include "platform/connection/connection.h"
#include "zolvane/platform/hollager/v1alpha1/github.grpc.pb.h"

namespace zolva::platform::hollager {
namespace {

// Builds the gRPC path "/package.Service/Method", so the name must match the stub function passed
// beside it.
std::string method(std::string_view name) {
  return "/" + std::string(hv1::GitHubAssociations::service_full_name()) + "/" + std::string(name);
}

}  // namespace

// Keeps the generated service type out of the header. A shared_ptr can hold a type the header
// leaves incomplete, and copies of the client share one stub.
struct GitHubAssociations::Stub {
  std::unique_ptr<hv1::GitHubAssociations::StubInterface> stub;
};

// The connection must not be null, since its channel is read here. conn_ is declared before stub_
// and is therefore already set.
GitHubAssociations::GitHubAssociations(std::shared_ptr<const connection::Connection> conn)
    : conn_(std::move(conn)),
      stub_(std::make_shared<Stub>(Stub{hv1::GitHubAssociations::NewStub(conn_->channel())})) {}

Result<hv1::BeginGitHubOAuthResponse> GitHubAssociations::BeginGitHubOAuth(const Context& ctx,
                                                                           const std::string& group) const {
  hv1::BeginGitHubOAuthRequest req;
  req.set_group(group);
  hv1::BeginGitHubOAuthResponse resp;
  ZOLVA_RETURN_IF_ERROR(connection::Call(ctx, *conn_, method("BeginGitHubOAuth"), *stub_->stub,
                                         &hv1::GitHubAssociations::StubInterface::BeginGitHubOAuth, req, &resp));
  return resp;
}

Result<hv1::LinkGitHubOrganizationResponse> GitHubAssociations::LinkGitHubOrganization(
    const Context& ctx, const hv1::LinkGitHubOrganizationRequest& req) const {
  hv1::LinkGitHubOrganizationResponse resp;
  ZOLVA_RETURN_IF_ERROR(connection::Call(ctx, *conn_, method("LinkGitHubOrganization"), *stub_->stub,
                                         &hv1::GitHubAssociations::StubInterface::LinkGitHubOrganization, req, &resp));
  return resp;
}

}  // namespace zolva::platform::hollager
