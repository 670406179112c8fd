/*
 * Checks, compares, creates and lists the bindings that tie policies to a group. Validation works
 * from the outside in, from a list of bindings to one binding's parameters to a single value, and
 * a problem travels back as text, with the empty string meaning none. Enabling tries a create
 * first and falls back to reading, comparing and updating when the binding is already there.
 * Listing joins the bindings with their policies, filters them, validates what is left and sorts
 * the rows, while the stored message keeps its own order.
 */
#include "policy/bindings.h"

#include <algorithm>
#include <cmath>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include "base/gotext.h"
#include "base/govalue.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/rpc_status.h"
#include "frame/json_value_nlohmann.h"
#include "frame/zolverr.h"
#include "platform/policies/clients.h"
#include "policy/listing.h"
#include "policy/records.h"
#include "policy/rowkeys.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy {

namespace {

using google::protobuf::util::MessageDifferencer;

// The kind a value holds, as the reasons name it.
std::string kindName(const Value& v) {
  // A Value in which no kind was set reaches the default and is named "<nil>", apart from an
  // explicit null.
  switch (v.kind_case()) {
    case Value::kNullValue: return "null";
    case Value::kNumberValue: return "number";
    case Value::kStringValue: return "string";
    case Value::kBoolValue: return "bool";
    case Value::kListValue: return "list";
    case Value::kStructValue: return "struct";
    default: return "<nil>";
  }
}

bool inAllowed(const Value& v, const pv1::ParameterSchema& schema) {
  // Whole messages are compared, so the kind counts as well as the content: the string "5" does
  // not match an allowed number 5.
  for (const Value& allowed : schema.allowed_values())
    if (MessageDifferencer::Equals(allowed, v)) return true;
  return false;
}

bool integral(double n) {
  // NaN fails the first test because it equals nothing, and the infinities pass it but fail the
  // range. The upper limit is exclusive because 2^63 is a valid double but one more than the
  // largest 64-bit signed integer; -2^63 itself fits.
  return std::trunc(n) == n && n >= -9223372036854775808.0 && n < 9223372036854775808.0;
}

// A bound set without a number counts as 0.
double boundOf(const Value& bound) { return bound.kind_case() == Value::kNumberValue ? bound.number_value() : 0; }

std::string integerProblem(const Value& v, const pv1::ParameterSchema& schema) {
  // The checks run from kind to whole number to bounds to allowed values, and the first failure is
  // the only one reported. Both bounds are inclusive: with a minimum of 1 and a maximum of 10, 10
  // passes and 0 is "below minimum 1".
  if (v.kind_case() != Value::kNumberValue) return "expected integer, got " + kindName(v);
  double n = v.number_value();
  std::string shown = GoFloat(n);
  if (!integral(n)) return "expected integer, got non-integer number " + shown;
  if (schema.has_minimum() && n < boundOf(schema.minimum()))
    return "value " + shown + " is below minimum " + GoFloat(boundOf(schema.minimum()));
  if (schema.has_maximum() && n > boundOf(schema.maximum()))
    return "value " + shown + " is above maximum " + GoFloat(boundOf(schema.maximum()));
  if (schema.allowed_values_size() > 0 && !inAllowed(v, schema)) return "value " + shown + " is not in allowed_values";
  return "";
}

std::string listProblem(const Value& v) {
  if (v.kind_case() != Value::kListValue) return "expected list, got " + kindName(v);
  // The walk stops at the first bad item and counts from 0, so ["a", ""] gives "list item 1: must
  // be non-empty". An empty list fits.
  for (int i = 0; i < v.list_value().values_size(); ++i) {
    const Value& item = v.list_value().values(i);
    if (item.kind_case() != Value::kStringValue)
      return "list item " + std::to_string(i) + ": expected string, got " + kindName(item);
    if (item.string_value().empty()) return "list item " + std::to_string(i) + ": must be non-empty";
  }
  return "";
}

template <class A, class B>
bool sameParameters(const A& a, const B& b) {
  // Names are unique within a map, so once the sizes agree, finding each entry of `a` in `b`
  // proves the two equal without a second pass the other way.
  if (a.size() != b.size()) return false;
  for (const auto& [name, value] : a) {
    auto it = b.find(name);
    if (it == b.end() || !MessageDifferencer::Equals(value, it->second)) return false;
  }
  return true;
}

}  // namespace

Result<pv1::PolicyMode> parsePolicyMode(std::string_view text) {
  // Only the comparison uses the upper-case copy; the error quotes the text as it was typed. Empty
  // text matches nothing and gets the error too.
  std::string upper = gotext::ToUpper(text);
  if (upper == "ENFORCE" || upper == "ENFORCED" || upper == "POLICY_MODE_ENFORCED") return pv1::POLICY_MODE_ENFORCED;
  if (upper == "DRY_RUN" || upper == "DRY-RUN" || upper == "DRYRUN" || upper == "POLICY_MODE_DRY_RUN")
    return pv1::POLICY_MODE_DRY_RUN;
  return NewError("invalid policy mode " + gotext::Quote(text) + ": must be ENFORCE or DRY_RUN");
}

std::string modeDisplay(pv1::PolicyMode mode) {
  if (mode == pv1::POLICY_MODE_ENFORCED) return "ENFORCED";
  if (mode == pv1::POLICY_MODE_DRY_RUN) return "DRY_RUN";
  // Protobuf returns an empty name for a number the enumeration does not define, and the number
  // itself is then shown.
  const std::string& name = pv1::PolicyMode_Name(mode);
  return name.empty() ? std::to_string(static_cast<int>(mode)) : name;
}

bool parametersEqual(const ParamMap& a, const TypedParams& b) { return sameParameters(a, b); }
bool parametersEqual(const ParamMap& a, const ParamMap& b) { return sameParameters(a, b); }

void to_json(nlohmann::ordered_json& j, const bindingValidation& v) {
  j = nlohmann::ordered_json::object();
  j["binding_id"] = v.BindingID;
  j["status"] = v.Status;
  // Empty members are left out rather than written as an empty list or string, so a reader must
  // allow for their absence.
  if (!v.Reasons.empty()) j["reasons"] = v.Reasons;
  if (!v.PolicyLookupError.empty()) j["policy_lookup_error"] = v.PolicyLookupError;
}

Result<JSONValue> bindingListJSON(const pv1::BindingList& list, const std::vector<bindingValidation>& validations) {
  std::string encoded;
  auto st = google::protobuf::util::MessageToJsonString(list, &encoded);
  if (!st.ok()) return NewError(std::string(st.message()));
  // Protobuf's encoder cannot add a foreign member, so its text is parsed back into a document
  // that can take one. The ordered type keeps the members in the order protobuf wrote them, with
  // the new one last.
  ZOLVA_ASSIGN_OR_RETURN(nlohmann::ordered_json doc, boundedjson::ParseOrdered(encoded, "the binding list"));
  // The elements are converted by to_json above; with no validations this is an empty array.
  doc["validation"] = validations;
  return FromOrderedJSON(doc);
}

std::string validateBindingParameterValue(const Value& v, const pv1::ParameterSchema& schema) {
  // Only strings and integers are held against allowed_values. A schema type outside the four
  // cases yields a reason, so its binding comes out as INVALID instead of passing unchecked.
  switch (schema.type()) {
    case pv1::PARAMETER_TYPE_STRING:
      if (v.kind_case() != Value::kStringValue) return "expected string, got " + kindName(v);
      if (schema.allowed_values_size() > 0 && !inAllowed(v, schema))
        return "value " + gotext::Quote(v.string_value()) + " is not in allowed_values";
      return "";
    case pv1::PARAMETER_TYPE_INTEGER: return integerProblem(v, schema);
    case pv1::PARAMETER_TYPE_STRING_LIST: return listProblem(v);
    case pv1::PARAMETER_TYPE_BOOLEAN:
      return v.kind_case() == Value::kBoolValue ? "" : "expected boolean, got " + kindName(v);
    default: return "unsupported parameter type " + parameterTypeName(schema.type());
  }
}

std::vector<std::string> validateBindingParameters(const ParamMap& params, const Schemas& schemas) {
  // The pointers refer into `schemas` and serve only during this call.
  std::map<std::string, const pv1::ParameterSchema*> byName;
  for (const pv1::ParameterSchema& s : schemas) byName[s.name()] = &s;
  std::vector<std::string> reasons;
  for (const auto& [name, value] : params)
    if (!byName.count(name)) reasons.push_back("parameters." + name + ": parameter is not declared in the policy schema");
  // Going by schema rather than by parameter is what brings up the required ones that are absent;
  // an absent optional parameter is no problem.
  for (const pv1::ParameterSchema& s : schemas) {
    auto it = params.find(s.name());
    if (it == params.end()) {
      if (s.required()) reasons.push_back("parameters." + s.name() + ": parameter is required");
      continue;
    }
    std::string problem = validateBindingParameterValue(it->second, s);
    if (!problem.empty()) reasons.push_back("parameters." + s.name() + ": " + problem);
  }
  // Iterating a protobuf map has no fixed order, so sorting is what makes the reasons come out the
  // same from run to run.
  std::sort(reasons.begin(), reasons.end());
  return reasons;
}

std::vector<bindingValidation> validateBindingsAgainstPolicies(
    const google::protobuf::RepeatedPtrField<pv1::Binding>& bindings, const PolicyMap& policies) {
  // Each binding adds exactly one entry, in input order, and listBindingsOfType relies on this
  // when it pairs entries with bindings by index.
  std::vector<bindingValidation> out;
  for (const pv1::Binding& b : bindings) {
    auto it = policies.find(b.policy());
    if (it == policies.end()) {
      // Without the policy there is no schema to check against, so the binding is neither OK nor
      // INVALID.
      out.push_back({b.id(), "UNKNOWN", {}, {}});
      continue;
    }
    std::vector<std::string> reasons = validateBindingParameters(b.parameters(), it->second.parameter_schemas());
    // The status must be settled before the next statement moves `reasons` away.
    std::string status = reasons.empty() ? "OK" : "INVALID";
    out.push_back({b.id(), std::move(status), std::move(reasons), {}});
  }
  return out;
}

Result<std::string> bindingForPolicy(const pv1::BindingList& bindings, const PolicyMap& policies,
                                     std::string_view group, std::string_view argument) {
  std::vector<std::string> found;
  for (const pv1::Binding& b : bindings.items()) {
    auto it = policies.find(b.policy());
    // The name is known only for policies in the map, but a binding whose policy is missing from
    // it can still match by id below. A binding that matches both ways is counted once.
    bool byName = it != policies.end() && it->second.name() == argument;
    if (byName || b.policy() == argument) found.push_back(b.id());
  }
  // Two bindings can match the same argument, and then nothing is chosen: the caller has to give a
  // binding ID.
  if (found.size() == 1) return found[0];
  if (found.size() > 1)
    return NewError("multiple bindings found for policy " + gotext::Quote(argument) + "; use a binding ID instead");
  return NewError("no binding found for policy " + gotext::Quote(argument) + " under group " + std::string(group));
}

namespace {

bool isAlreadyExists(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  return status && status->code == rpccode::kAlreadyExists;
}

bool sameResources(const pv1::Binding& b, const std::vector<std::string>& resources) {
  // The comparison is by position, so the same types in another order count as different and lead
  // to an update.
  if (b.resource_types_size() != static_cast<int>(resources.size())) return false;
  for (size_t i = 0; i < resources.size(); ++i)
    if (b.resource_types(static_cast<int>(i)) != resources[i]) return false;
  return true;
}

pv1::Binding bindingOf(const std::string& policyID, pv1::PolicyMode mode, const std::vector<std::string>& resources,
                       const std::optional<TypedParams>& params) {
  // Create and update both send what is built here. The id stays unset, and the update path has to
  // add it.
  pv1::Binding b;
  b.set_policy(policyID);
  b.set_mode(mode);
  for (const std::string& r : resources) b.add_resource_types(r);
  if (params)
    for (const auto& [name, value] : *params) (*b.mutable_parameters())[name] = value;
  return b;
}

}  // namespace

BindingRecord bindingRecord(const pv1::Binding& b) {
  BindingRecord r;
  r.id = b.id();
  r.policy = b.policy();
  r.mode = modeDisplay(b.mode());
  r.parameters = formatParamMap(b.parameters());
  r.parameterized = !b.parameters().empty();
  // The record gets its own copy, so it stays valid after the list or response that `b` came from
  // is gone.
  r.message = std::make_shared<const pv1::Binding>(b);
  return r;
}

Result<BindingOutcome> enableBinding(const Context& ctx, platform::policiesv1::Clients& api, const std::string& group,
                                     const PolicyRecord& policy, std::string_view policyArgument,
                                     const std::optional<RawParams>& raw, std::string_view modeText,
                                     const std::vector<std::string>& resources) {
  // The cast is unchecked: the record's message must be set and must be a Policy.
  const auto& p = static_cast<const pv1::Policy&>(*policy.message);
  // Parameters and mode are both settled before the first call, so bad input returns an error with
  // nothing sent.
  ZOLVA_ASSIGN_OR_RETURN(std::optional<TypedParams> params, coerceParams(raw, p.parameter_schemas()));
  ZOLVA_ASSIGN_OR_RETURN(pv1::PolicyMode mode, parsePolicyMode(modeText));
  pv1::CreateBindingRequest req;
  req.set_parent_id(group);
  *req.mutable_binding() = bindingOf(p.id(), mode, resources, params);
  Result<pv1::Binding> made = api.Bindings().CreateBinding(ctx, req);
  if (made.ok()) return BindingOutcome{BindingOutcome::kCreated, bindingRecord(*made)};
  // Only an already-exists answer leads on to the update path; any other failure ends here.
  if (!isAlreadyExists(made.error())) return zolverr::Proto(made.error());

  // Bound already: every page, so a large organization still finds it.
  ZOLVA_ASSIGN_OR_RETURN(pv1::BindingList bindings, listBindings(ctx, api, group));
  // This points into `bindings`, which must stay unchanged while the pointer is in use. The first
  // binding with the policy's id is taken.
  const pv1::Binding* existing = nullptr;
  for (const pv1::Binding& b : bindings.items()) {
    if (b.policy() == p.id()) {
      existing = &b;
      break;
    }
  }
  if (!existing)
    return NewError("binding exists but could not be resolved for policy " + gotext::Quote(policyArgument));
  // No parameters given compares as an empty set, so a binding that still carries some is not
  // "unchanged" and is replaced by one without them.
  TypedParams wanted = params.value_or(TypedParams{});
  if (existing->mode() == mode && sameResources(*existing, resources) &&
      parametersEqual(existing->parameters(), wanted))
    return BindingOutcome{BindingOutcome::kUnchanged, bindingRecord(*existing)};
  pv1::Binding replacement = bindingOf(p.id(), mode, resources, params);
  // The id of the existing binding ties the replacement to it.
  replacement.set_id(existing->id());
  Result<pv1::Binding> updated = api.Bindings().UpdateBinding(ctx, replacement);
  if (!updated.ok()) return zolverr::Proto(updated.error());
  return BindingOutcome{BindingOutcome::kUpdated, bindingRecord(*updated)};
}

Result<BindingListing> listBindingsOfType(const Context& ctx, platform::policiesv1::Clients& api,
                                          std::string_view org, std::string_view resourceType) {
  ZOLVA_ASSIGN_OR_RETURN(pv1::BindingList all, listBindings(ctx, api, org));
  // Policies are looked up for all the bindings, before filtering, because the filter's keys
  // depend on them.
  ZOLVA_ASSIGN_OR_RETURN(BindingPolicies lookup, bindingPolicyLookup(ctx, api, all));
  const PolicyMap& policies = lookup.policies;
  auto keyOf = [&](const pv1::Binding* b) {
    auto it = policies.find(b->policy());
    // A policy that was not found is passed as null, and the key is then made from the binding
    // alone.
    return bindingRowKeyFor(*b, it == policies.end() ? nullptr : &it->second);
  };
  // The rows point into `all`, so it must not change until the kept ones are copied below.
  std::vector<const pv1::Binding*> rows;
  for (const pv1::Binding& b : all.items()) rows.push_back(&b);
  auto kept = filterByResourceType(rows, resourceType, keyOf);
  if (!kept.ok()) return kept.error();
  // Only a filter that removed everything is an error; with no bindings to begin with, the result
  // is an empty listing.
  if (kept->empty() && !rows.empty())
    return NewError("no bindings for resource type " + gotext::Quote(resourceType));
  auto list = std::make_shared<pv1::BindingList>();
  for (const pv1::Binding* b : *kept) *list->add_items() = *b;
  // The count is set anew to match the filtered items: if 3 of 10 bindings are kept, it says 3.
  list->set_total_count(list->items_size());

  BindingListing out;
  out.validations = validateBindingsAgainstPolicies(list->items(), policies);
  struct row {
    const pv1::Binding* binding;
    policyRowKey key;
    const std::string* status;
  };
  // Each row borrows its binding from `list` and its status from out.validations, so neither may
  // grow or shrink until the rows are copied out.
  std::vector<row> unsorted;
  for (int i = 0; i < list->items_size(); ++i) {
    const pv1::Binding& b = list->items(i);
    unsorted.push_back({&b, keyOf(&b), &out.validations[static_cast<size_t>(i)].Status});
  }
  for (const row& r : sortByPolicy(unsorted, [](const row& r) { return r.key; }))
    out.rows.push_back(BindingRow{bindingRecord(*r.binding), r.key, *r.status});
  // `list` is null after this move, so the reads through it have to come first. Its items stay in
  // filtered order, matching out.validations by index; only out.rows is sorted.
  out.message = std::move(list);
  out.policyLookupErrors = std::move(lookup.unread);
  return out;
}

Result<JSONValue> bindingListingJSON(const BindingListing& listing) {
  // The message must be the BindingList stored by listBindingsOfType, because the cast does not
  // check.
  return bindingListJSON(static_cast<const pv1::BindingList&>(*listing.message), listing.validations);
}

}  // namespace zolva::policy
