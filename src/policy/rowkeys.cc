/*
 * Builds the row keys that listings are sorted and filtered by, from a policy or from a binding
 * and its policy if known. Both go through keyOf, so a row's label and resource key come from the
 * same identifier.
 */
#include "policy/rowkeys.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy {

namespace {

policyRowKey keyOf(const std::string& identifier, std::string policy, std::string type) {
  return policyRowKey{resourceTypeShorthand(identifier), std::move(policy), std::move(type),
                      ResourceTypeKey(identifier)};
}

}  // namespace

std::string policyTypeLabel(pv1::PolicyType type) {
  switch (type) {
    case pv1::POLICY_TYPE_SYSTEM: return "SYSTEM";
    case pv1::POLICY_TYPE_CUSTOM: return "CUSTOM";
    default: return "";
  }
}

policyRowKey policyRowKeyFor(const pv1::Policy& p) {
  return keyOf(policyResourceType(p), p.name(), policyTypeLabel(p.policy_type()));
}

policyRowKey bindingRowKeyFor(const pv1::Binding& b, const pv1::Policy* policy) {
  // The binding's own first resource type wins over its policy's. With neither, the resource key
  // is empty and no type filter selects the row.
  std::string identifier = b.resource_types_size() > 0 ? b.resource_types(0) : "";
  if (identifier.empty() && policy) identifier = policyResourceType(*policy);
  if (!policy) return keyOf(identifier, b.policy(), "");
  return keyOf(identifier, policy->name(), policyTypeLabel(policy->policy_type()));
}

}  // namespace zolva::policy
