#include "tests/fake/hollager/hollager_fake.h"

#include <fmt/format.h>

#include "tests/fake/platform/uidp_match.h"

namespace zolva::fake::hollager {

void GitHubAssociationsFake::RequireBearer(std::string token) {
  std::lock_guard<std::mutex> held(mu_);
  bearer_ = std::move(token);
}

void GitHubAssociationsFake::RefuseLink(grpc::Status refusal) {
  std::lock_guard<std::mutex> held(mu_);
  refusals_.push_back(std::move(refusal));
}

std::vector<RecordedCall> GitHubAssociationsFake::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> held(mu_);
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (method.empty() || c.method == method) out.push_back(c);
  return out;
}

grpc::Status GitHubAssociationsFake::begin(grpc::ServerContext* ctx, const std::string& method,
                                           const google::protobuf::Message& req) {
  RecordedCall call = RecordCall(ctx, method, req);
  std::string authorization = call.Metadata("authorization");
  std::lock_guard<std::mutex> held(mu_);
  calls_.push_back(std::move(call));
  if (!bearer_.empty() && authorization != "Bearer " + bearer_)
    return {grpc::StatusCode::UNAUTHENTICATED, "missing or invalid bearer token"};
  return grpc::Status::OK;
}

grpc::Status GitHubAssociationsFake::BeginGitHubOAuth(grpc::ServerContext* ctx,
                                                      const hv1::BeginGitHubOAuthRequest* req,
                                                      hv1::BeginGitHubOAuthResponse* resp) {
  if (auto s = begin(ctx, "BeginGitHubOAuth", *req); !s.ok()) return s;
  if (req->group().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "group is required"};
  std::lock_guard<std::mutex> held(mu_);
  std::string state = fmt::format("hollager-state-{}", next_++);
  states_.insert(state);
  resp->set_client_id("fake-hollager-app");
  resp->set_state(state);
  return grpc::Status::OK;
}

grpc::Status GitHubAssociationsFake::LinkGitHubOrganization(grpc::ServerContext* ctx,
                                                            const hv1::LinkGitHubOrganizationRequest* req,
                                                            hv1::LinkGitHubOrganizationResponse* resp) {
  if (auto s = begin(ctx, "LinkGitHubOrganization", *req); !s.ok()) return s;
  if (req->group().empty() || req->code().empty() || req->code_verifier().empty())
    return {grpc::StatusCode::INVALID_ARGUMENT, "group, code and code_verifier are required"};
  if (req->redirect_uri().rfind("http://127.0.0.1:", 0) != 0)
    return {grpc::StatusCode::INVALID_ARGUMENT, "redirect_uri must be a loopback address"};
  std::lock_guard<std::mutex> held(mu_);
  if (!states_.count(req->state())) return {grpc::StatusCode::INVALID_ARGUMENT, "unknown OAuth state"};
  if (!refusals_.empty()) {
    grpc::Status refusal = refusals_.front();
    refusals_.erase(refusals_.begin());
    return refusal;
  }
  resp->set_installation_id(4242);
  resp->set_organization(req->organization().empty() ? "fake-octocat" : req->organization());
  return grpc::Status::OK;
}

}  // namespace zolva::fake::hollager
