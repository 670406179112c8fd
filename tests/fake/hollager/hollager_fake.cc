/*
 * Plays both halves of a GitHub OAuth link: the first call issues a numbered state and remembers
 * it, the second accepts only a state from that set. Each handler logs the call and checks the
 * bearer first, then validates the request, and takes the mutex only for the states, the counter
 * and the queued refusals.
 */
#include "tests/fake/hollager/hollager_fake.h"

#include <fmt/format.h>

namespace zolva::fake::hollager {

void GitHubAssociationsFake::RefuseLink(grpc::Status refusal) {
  std::lock_guard<std::mutex> held(mu_);
  refusals_.push_back(std::move(refusal));
}

grpc::Status GitHubAssociationsFake::BeginGitHubOAuth(grpc::ServerContext* ctx,
                                                      const hv1::BeginGitHubOAuthRequest* req,
                                                      hv1::BeginGitHubOAuthResponse* resp) {
  if (auto s = log_.Begin(ctx, "BeginGitHubOAuth", *req); !s.ok()) return s;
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
  if (auto s = log_.Begin(ctx, "LinkGitHubOrganization", *req); !s.ok()) return s;
  if (req->group().empty() || req->code().empty() || req->code_verifier().empty())
    return {grpc::StatusCode::INVALID_ARGUMENT, "group, code and code_verifier are required"};
  if (req->redirect_uri().rfind("http://127.0.0.1:", 0) != 0)
    return {grpc::StatusCode::INVALID_ARGUMENT, "redirect_uri must be a loopback address"};
  std::lock_guard<std::mutex> held(mu_);
  // A link does not use up its state, so a caller that met a queued refusal can retry with the
  // same one.
  if (!states_.count(req->state())) return {grpc::StatusCode::INVALID_ARGUMENT, "unknown OAuth state"};
  // Only a request that passed the checks above uses up a refusal; they go out in the order
  // queued, one per call.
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
