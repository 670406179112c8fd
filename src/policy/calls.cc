#include "policy/calls.h"

#include "frame/sanitize.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/policies/clients.h"
#include "platform/registry/registry_v1_clients.h"
#include "zolvane/platform/registry/v1/policy.platform.grpc.pb.h"

namespace zolva::policy {

Result<pv1::Policy> createPolicy(const Context& ctx, PoliciesApi& api, const pv1::CreatePolicyRequest& req) {
  return api.Policies().CreatePolicy(ctx, req);
}

Result<pv1::Policy> updatePolicy(const Context& ctx, PoliciesApi& api, const pv1::Policy& next) {
  return api.Policies().UpdatePolicy(ctx, next);
}

Status deletePolicy(const Context& ctx, PoliciesApi& api, const pv1::DeletePolicyRequest& req) {
  return api.Policies().DeletePolicy(ctx, req);
}

Result<pv1::Binding> createBinding(const Context& ctx, PoliciesApi& api, const pv1::CreateBindingRequest& req) {
  return api.Bindings().CreateBinding(ctx, req);
}

Result<pv1::Binding> updateBinding(const Context& ctx, PoliciesApi& api, const pv1::Binding& next) {
  return api.Bindings().UpdateBinding(ctx, next);
}

Status deleteBinding(const Context& ctx, PoliciesApi& api, const pv1::DeleteBindingRequest& req) {
  return api.Bindings().DeleteBinding(ctx, req);
}

Result<pv1::Override> createOverride(const Context& ctx, PoliciesApi& api, const pv1::CreateOverrideRequest& req) {
  return api.Overrides().CreateOverride(ctx, req);
}

Status deleteOverride(const Context& ctx, PoliciesApi& api, const pv1::DeleteOverrideRequest& req) {
  return api.Overrides().DeleteOverride(ctx, req);
}

Result<::zolvane::platform::registry::CheckPoliciesResponse> checkImagePolicies(
    const Context& ctx, platform::bundles::Clients& v1, const ::zolvane::platform::registry::CheckPoliciesRequest& req) {
  namespace reg = ::zolvane::platform::registry;
  return platform::CallMethod<reg::Policies, reg::CheckPoliciesResponse>(
      ctx, v1.Connection(), v1.Registry().Policies(), "CheckPolicies", &reg::Policies::StubInterface::CheckPolicies, req);
}

std::optional<std::string> enrichWithFieldViolations(const RpcStatus& status) {
  google::rpc::Status detail;
  if (status.details.empty() || !detail.ParseFromString(status.details)) return std::nullopt;
  for (const auto& any : detail.details()) {
    google::rpc::BadRequest bad;
    if (!any.Is<google::rpc::BadRequest>() || !any.UnpackTo(&bad)) continue;
    if (bad.field_violations().empty()) return std::nullopt;
    // Each piece is the server's text, so each is cleaned on its own line.
    std::string text = style::SanitizeStripNewlines(status.message);
    for (const auto& v : bad.field_violations())
      text += "\n  " + style::SanitizeStripNewlines(v.field()) + ": " + style::SanitizeStripNewlines(v.description());
    return text;
  }
  return std::nullopt;
}

std::string artifactOf(const pv1::Decision& d) { return platform::policiesv1::GetArtifactIdOrDigest(&d); }
std::string artifactOf(const pv1::Override& o) { return platform::policiesv1::GetArtifactIdOrDigest(&o); }

}  // namespace zolva::policy
