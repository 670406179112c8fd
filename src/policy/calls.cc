/*
 * Wraps the policy service calls so that callers pass and receive plain records, and turns an
 * image check and a rejected request into displayable text. Each write fills a request, makes one
 * call and converts the answer, handing a failure back to the caller. The image check goes to the
 * registry service instead, through the connection's call wrapper.
 */
#include "policy/calls.h"

#include "policy/records.h"

#include "base/sanitize.h"
#include "base/warnings.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/policies/clients.h"
#include "platform/registry/registry_v1_clients.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"
#include "zolvane/platform/registry/v1/policy.platform.grpc.pb.h"

namespace zolva::policy {

namespace {

namespace reg = ::zolvane::platform::registry;

// The enforced mode reads "ENFORCE" here, not the "ENFORCED" that modeDisplay gives for bindings.
// Any value but the two named shows its number, so 7 becomes "UNSPECIFIED(7)".
std::string checkModeCell(reg::PolicyMode mode) {
  switch (mode) {
    case reg::ENFORCED: return "ENFORCE";
    case reg::DRY_RUN: return "DRY_RUN";
    default: return "UNSPECIFIED(" + std::to_string(static_cast<int>(mode)) + ")";
  }
}

std::string checkResultCell(reg::PolicyCheckResult result) {
  switch (result) {
    case reg::ALLOWED: return "ALLOWED";
    case reg::DENIED: return "DENIED";
    case reg::ERROR: return "ERROR";
    default: return "UNSPECIFIED(" + std::to_string(static_cast<int>(result)) + ")";
  }
}

// The record must hold a non-null Policy message, as the cast checks nothing. The reference is
// good only while that message lives.
const pv1::Policy& policyOf(const PolicyRecord& r) { return static_cast<const pv1::Policy&>(*r.message); }

}  // namespace

Result<PolicyRecord> createPolicy(const Context& ctx, platform::policiesv1::Clients& api, const std::string& parent,
                                  const PolicyRecord& draft) {
  pv1::CreatePolicyRequest req;
  req.set_parent_id(parent);
  *req.mutable_policy() = policyOf(draft);
  ZOLVA_ASSIGN_OR_RETURN(pv1::Policy made, api.Policies().CreatePolicy(ctx, req));
  return policyRecord(made);
}

Result<PolicyRecord> updatePolicy(const Context& ctx, platform::policiesv1::Clients& api, const PolicyRecord& next) {
  // The policy goes out exactly as `next` holds it, with nothing filled in here.
  ZOLVA_ASSIGN_OR_RETURN(pv1::Policy updated, api.Policies().UpdatePolicy(ctx, policyOf(next)));
  return policyRecord(updated);
}

Status deletePolicy(const Context& ctx, platform::policiesv1::Clients& api, const std::string& id) {
  pv1::DeletePolicyRequest req;
  req.set_id(id);
  // The service's status is returned as it came, without the zolverr::Proto step that
  // enableBinding applies to its errors.
  return api.Policies().DeletePolicy(ctx, req);
}

Status deleteBinding(const Context& ctx, platform::policiesv1::Clients& api, const std::string& id) {
  pv1::DeleteBindingRequest req;
  req.set_id(id);
  return api.Bindings().DeleteBinding(ctx, req);
}

Result<OverrideRecord> createOverride(const Context& ctx, platform::policiesv1::Clients& api,
                                      const std::string& parent, const std::string& policyID,
                                      const std::string& artifact, const std::string& reason) {
  pv1::CreateOverrideRequest req;
  req.set_parent_id(parent);
  pv1::Override* made = req.mutable_override();
  made->set_policy_id(policyID);
  // The same value goes into both artifact_id and the deprecated digest field, so a reader of
  // either one finds it.
  made->set_artifact_id(artifact);
  ZOLVA_DEPRECATED_FIELD(made->set_digest(artifact);)
  made->set_reason(reason);
  ZOLVA_ASSIGN_OR_RETURN(pv1::Override created, api.Overrides().CreateOverride(ctx, req));
  return overrideRecord(created);
}

Status deleteOverride(const Context& ctx, platform::policiesv1::Clients& api, const std::string& id) {
  pv1::DeleteOverrideRequest req;
  req.set_id(id);
  return api.Overrides().DeleteOverride(ctx, req);
}

Result<CheckReport> checkImage(const Context& ctx, platform::bundles::Clients& v1, const std::string& repoID,
                               const std::string& digest) {
  reg::CheckPoliciesRequest req;
  req.set_repo_id(repoID);
  req.set_digest(digest);
  // The extra parentheses around the call are needed: the preprocessor would otherwise split the
  // macro's arguments at the commas between the template arguments.
  ZOLVA_ASSIGN_OR_RETURN(
      reg::CheckPoliciesResponse answer,
      (platform::CallMethod<reg::Policies, reg::CheckPoliciesResponse>(ctx, v1.Connection(), v1.Registry().Policies(),
                                                                       "CheckPolicies",
                                                                       &reg::Policies::StubInterface::CheckPolicies,
                                                                       req)));
  CheckReport out;
  for (const reg::PolicyResult& r : answer.results()) {
    out.rows.push_back(CheckRow{r.policy_name(), checkModeCell(r.mode()), formatParamMap(r.parameters()),
                                checkResultCell(r.result())});
    // One DENIED or ERROR is enough, and later rows cannot clear it. The mode is not consulted, so
    // a DENIED under DRY_RUN counts as well, while an unlisted result does not.
    out.failed = out.failed || r.result() == reg::DENIED || r.result() == reg::ERROR;
  }
  // The answer is moved only after the loop, since the rows are built from references into it.
  out.message = std::make_shared<const reg::CheckPoliciesResponse>(std::move(answer));
  return out;
}

std::optional<std::string> enrichWithFieldViolations(const RpcStatus& status) {
  google::rpc::Status detail;
  // The details are expected to be a serialized google.rpc.Status; when they are empty or do not
  // parse, there is nothing to add to the message.
  if (status.details.empty() || !detail.ParseFromString(status.details)) return std::nullopt;
  for (const auto& any : detail.details()) {
    google::rpc::BadRequest bad;
    // Details of other types are skipped, so the BadRequest need not come first.
    if (!any.Is<google::rpc::BadRequest>() || !any.UnpackTo(&bad)) continue;
    // The first BadRequest settles the result: if it lists no violations, the search ends without
    // looking at later details.
    if (bad.field_violations().empty()) return std::nullopt;
    // Each piece is the server's text, so each is cleaned on its own line.
    std::string text = style::SanitizeStripNewlines(status.message);
    // Each violation gets an indented line of its own: the message "invalid" with field "name" and
    // description "required" becomes "invalid" followed by "  name: required".
    for (const auto& v : bad.field_violations())
      text += "\n  " + style::SanitizeStripNewlines(v.field()) + ": " + style::SanitizeStripNewlines(v.description());
    return text;
  }
  return std::nullopt;
}

std::string artifactOf(const pv1::Decision& d) { return platform::policiesv1::GetArtifactIdOrDigest(&d); }
std::string artifactOf(const pv1::Override& o) { return platform::policiesv1::GetArtifactIdOrDigest(&o); }

}  // namespace zolva::policy
