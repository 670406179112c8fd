// Bindings: mode names, the comparison that makes a repeated enable a
// no-op, the check of each binding's parameter values against its policy's
// current schema, and the choice of the binding a policy argument names.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "frame/json_value.h"
#include "policy/params.h"

namespace zolva::policy {

// ENFORCE, ENFORCED, DRY_RUN, DRY-RUN, DRYRUN and the enumeration names, in any case.
Result<pv1::PolicyMode> parsePolicyMode(std::string_view text);
// "ENFORCED", "DRY_RUN", else the enumeration's name (or number).
std::string modeDisplay(pv1::PolicyMode mode);

bool parametersEqual(const ParamMap& a, const TypedParams& b);
bool parametersEqual(const ParamMap& a, const ParamMap& b);

struct bindingValidation {
  std::string BindingID;
  std::string Status;  // "OK", "INVALID" or "UNKNOWN"
  std::vector<std::string> Reasons;  // sorted
  std::string PolicyLookupError;  // why the policy could not be read, when it could not
};
// "binding_id", "status", "reasons" when there are any, and
// "policy_lookup_error" when it is set.
void to_json(nlohmann::ordered_json& j, const bindingValidation& v);

using PolicyMap = std::map<std::string, pv1::Policy>;  // by policy id

// Empty when the value fits the schema.
std::string validateBindingParameterValue(const Value& v, const pv1::ParameterSchema& schema);
std::vector<std::string> validateBindingParameters(const ParamMap& params, const Schemas& schemas);
std::vector<bindingValidation> validateBindingsAgainstPolicies(
    const google::protobuf::RepeatedPtrField<pv1::Binding>& bindings, const PolicyMap& policies);
// The listing as its protobuf JSON, with the checks after its own members
// as "validation".
Result<JSONValue> bindingListJSON(const pv1::BindingList& list, const std::vector<bindingValidation>& validations);

// The one binding among `bindings` whose policy (by name through
// `policies`, or by id) is `argument`.
Result<std::string> bindingForPolicy(const pv1::BindingList& bindings, const PolicyMap& policies,
                                     std::string_view group, std::string_view argument);

}  // namespace zolva::policy
