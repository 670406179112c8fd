/*
 * Sends a policy expression to the service for checking and turns the answer into a
 * PolicyValidation. Both entry points build a request and hand it to runValidation, which makes
 * the call. A policy the service finds invalid is still a successful result, with `valid` false;
 * an error means that the manifest did not parse or the call failed.
 */
#include "policy/validate.h"

#include "base/sanitize.h"
#include "frame/zolverr.h"
#include "platform/policies/clients.h"
#include "policy/manifest/platform_policy.h"
#include "policy/resource_types.h"

namespace zolva::policy {

namespace {

// "line L:C: message", or the message alone without a line.
std::string formatValidateDiagnostic(const pv1::PolicyDiagnostic& d) {
  std::string message = style::Sanitize(d.message());
  if (d.line() < 1) return message;
  return "line " + std::to_string(d.line()) + ":" + std::to_string(d.column()) + ": " + message;
}

Result<PolicyValidation> runValidation(const Context& ctx, platform::policiesv1::Clients& api,
                                       const pv1::ValidatePolicyRequest& req) {
  Result<pv1::ValidatePolicyResponse> answer = api.Policies().ValidatePolicy(ctx, req);
  if (!answer.ok()) return zolverr::Proto(answer.error());
  PolicyValidation out;
  out.valid = answer->valid();
  for (const pv1::PolicyDiagnostic& d : answer->errors()) out.diagnostics.push_back(formatValidateDiagnostic(d));
  // Copied from the request, not the answer, so the caller can show which types were submitted.
  out.resourceTypes.assign(req.supported_resource_types().begin(), req.supported_resource_types().end());
  return out;
}

}  // namespace

Result<PolicyValidation> validateExpression(const Context& ctx, platform::policiesv1::Clients& api,
                                            const std::string& expression, const std::vector<std::string>& types) {
  pv1::ValidatePolicyRequest req;
  req.set_expression(expression);
  req.set_type(pv1::EXPRESSION_TYPE_REGO);
  for (const std::string& t : types) req.add_supported_resource_types(t);
  return runValidation(ctx, api, req);
}

Result<PolicyValidation> validateManifest(const Context& ctx, platform::policiesv1::Clients& api,
                                          std::string_view manifest, Error (*readError)(const Error&)) {
  Result<std::vector<pv1::Policy>> policies = platformpolicy::ParseAll(manifest);
  if (!policies.ok()) return readError(policies.error());
  pv1::ValidatePolicyRequest req;
  // The parsed policies stand for one manifest's resource types, so the expression and schemas
  // come from the first and the types from all of them. front() relies on a successful parse
  // giving at least one policy.
  req.set_expression(policies->front().expression());
  req.set_type(pv1::EXPRESSION_TYPE_REGO);
  *req.mutable_parameter_schemas() = policies->front().parameter_schemas();
  for (const pv1::Policy& p : *policies) req.add_supported_resource_types(policyResourceType(p));
  return runValidation(ctx, api, req);
}

}  // namespace zolva::policy
