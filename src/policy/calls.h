// The policies API's single calls the policy commands make (creating,
// changing and deleting policies, bindings and overrides, and
// the registry's check of an image), so a command passes messages without
// reaching the service stubs. Each is
// the client's call unchanged: the remote status is the error.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/rpc_status.h"
#include "policy/messages.h"

namespace zolvane::platform::policies::v1 {
class CreateBindingRequest;
class CreateOverrideRequest;
class CreatePolicyRequest;
class DeleteBindingRequest;
class DeleteOverrideRequest;
class DeletePolicyRequest;
}  // namespace zolvane::platform::policies::v1

namespace zolvane::platform::registry {
class CheckPoliciesRequest;
class CheckPoliciesResponse;
}  // namespace zolvane::platform::registry

namespace zolva::platform::bundles {
class Clients;
}  // namespace zolva::platform::bundles

namespace zolva::policy {

using PoliciesApi = platform::policiesv1::Clients;

Result<pv1::Policy> createPolicy(const Context& ctx, PoliciesApi& api, const pv1::CreatePolicyRequest& req);
Result<pv1::Policy> updatePolicy(const Context& ctx, PoliciesApi& api, const pv1::Policy& next);
Status deletePolicy(const Context& ctx, PoliciesApi& api, const pv1::DeletePolicyRequest& req);

Result<pv1::Binding> createBinding(const Context& ctx, PoliciesApi& api, const pv1::CreateBindingRequest& req);
Result<pv1::Binding> updateBinding(const Context& ctx, PoliciesApi& api, const pv1::Binding& next);
Status deleteBinding(const Context& ctx, PoliciesApi& api, const pv1::DeleteBindingRequest& req);

Result<pv1::Override> createOverride(const Context& ctx, PoliciesApi& api, const pv1::CreateOverrideRequest& req);
Status deleteOverride(const Context& ctx, PoliciesApi& api, const pv1::DeleteOverrideRequest& req);

// The registry's evaluation of the active policies for one image.
Result<::zolvane::platform::registry::CheckPoliciesResponse> checkImagePolicies(
    const Context& ctx, platform::bundles::Clients& v1, const ::zolvane::platform::registry::CheckPoliciesRequest& req);

// The status message with one "\n  field: description" per field violation
// of its BadRequest detail; none when it carries no violation.
std::optional<std::string> enrichWithFieldViolations(const RpcStatus& status);

// The artifact a record names: `artifact_id`, else the older `digest`.
std::string artifactOf(const pv1::Decision& d);
std::string artifactOf(const pv1::Override& o);

}  // namespace zolva::policy
