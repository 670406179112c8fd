#include "platform/facade/policies.h"

#include <google/protobuf/util/json_util.h>

#include "base/json.h"
#include "base/json_bounded.h"
#include "google/protobuf/struct.pb.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/policies/clients.h"

// The older fields (the digest, the list of resource types) are deprecated
// but still served, so reading them is deliberate.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zolva::platform::facade {

namespace pv1 = ::zolvane::platform::policies::v1;

namespace {

ValuePtr valueOf(bool has, const google::protobuf::Value& v) {
  return has ? std::make_shared<google::protobuf::Value>(v) : nullptr;
}

void setValue(const ValuePtr& v, google::protobuf::Value* out) {
  if (v) *out = *v;
}

std::shared_ptr<ParameterSchema> schemaFromV1(const pv1::ParameterSchema& m) {
  auto s = std::make_shared<ParameterSchema>();
  s->Name = m.name();
  s->Type = m.type();
  s->Description = m.description();
  s->Default = valueOf(m.has_default_(), m.default_());
  s->Minimum = valueOf(m.has_minimum(), m.minimum());
  s->Maximum = valueOf(m.has_maximum(), m.maximum());
  for (const auto& v : m.allowed_values()) s->AllowedValues.push_back(std::make_shared<google::protobuf::Value>(v));
  s->Required = m.required();
  s->Deprecated = m.deprecated();
  return s;
}

Time timeIf(bool has, const google::protobuf::Timestamp& t) { return has ? timeFromProto(t) : Time{}; }

Policy policyFromV1(const pv1::Policy& m) {
  Policy p;
  p.ID = m.id();
  p.Name = m.name();
  p.Description = m.description();
  p.PolicyType = m.policy_type();
  p.Expression = m.expression();
  p.SupportedResourceTypes.assign(m.supported_resource_types().begin(), m.supported_resource_types().end());
  for (const auto& s : m.parameter_schemas()) p.ParameterSchemas.push_back(schemaFromV1(s));
  p.CreatedAt = timeIf(m.has_created_at(), m.created_at());
  p.UpdatedAt = timeIf(m.has_updated_at(), m.updated_at());
  return p;
}

pv1::Policy policyToV1(const Policy& p) {
  pv1::Policy m;
  m.set_id(p.ID);
  m.set_name(p.Name);
  m.set_description(p.Description);
  m.set_policy_type(static_cast<pv1::PolicyType>(p.PolicyType));
  m.set_expression(p.Expression);
  for (const auto& t : p.SupportedResourceTypes) m.add_supported_resource_types(t);
  for (const auto& s : p.ParameterSchemas) {
    pv1::ParameterSchema* out = m.add_parameter_schemas();
    out->set_name(s->Name);
    out->set_type(static_cast<pv1::ParameterType>(s->Type));
    out->set_description(s->Description);
    if (s->Default) setValue(s->Default, out->mutable_default_());
    if (s->Minimum) setValue(s->Minimum, out->mutable_minimum());
    if (s->Maximum) setValue(s->Maximum, out->mutable_maximum());
    for (const auto& v : s->AllowedValues) setValue(v, out->add_allowed_values());
    out->set_required(s->Required);
    out->set_deprecated(s->Deprecated);
  }
  return m;
}

Binding bindingFromV1(const pv1::Binding& m) {
  Binding b;
  b.ID = m.id();
  b.Policy = m.policy();
  b.Mode = m.mode();
  b.ResourceTypes.assign(m.resource_types().begin(), m.resource_types().end());
  for (const auto& [name, v] : m.parameters()) b.Parameters[name] = std::make_shared<google::protobuf::Value>(v);
  b.CreatedAt = timeIf(m.has_created_at(), m.created_at());
  b.UpdatedAt = timeIf(m.has_updated_at(), m.updated_at());
  return b;
}

pv1::Binding bindingToV1(const Binding& b) {
  pv1::Binding m;
  m.set_id(b.ID);
  m.set_policy(b.Policy);
  m.set_mode(static_cast<pv1::PolicyMode>(b.Mode));
  for (const auto& t : b.ResourceTypes) m.add_resource_types(t);
  for (const auto& [name, v] : b.Parameters) setValue(v, &(*m.mutable_parameters())[name]);
  return m;
}

Decision decisionFromV1(const pv1::Decision& m) {
  return Decision{m.id(), m.repo_id(), m.digest(), m.policy_id(), m.policy_name(), m.mode(), m.result(), m.reason()};
}

Override overrideFromV1(const pv1::Override& m) {
  std::string artifact = policiesv1::GetArtifactIdOrDigest(&m);
  return Override{m.id(), m.policy_id(), artifact, artifact, m.reason(), m.created_by(),
                  timeIf(m.has_created_at(), m.created_at())};
}

pv1::Override overrideToV1(const Override& o) {
  pv1::Override m;
  m.set_id(o.ID);
  m.set_policy_id(o.PolicyID);
  const std::string& artifact = o.ArtifactID.empty() ? o.Digest : o.ArtifactID;
  m.set_artifact_id(artifact);
  m.set_digest(artifact);
  m.set_reason(o.Reason);
  return m;
}

template <class Filter>
Filter filterUnder(const std::string& parent) {
  Filter f;
  if (!parent.empty()) f.mutable_uidp()->set_descendants_of(parent);
  return f;
}

template <class Out, class List, class Convert>
Result<std::vector<Out>> itemsOf(Result<List> listed, Convert convert) {
  if (!listed.ok()) return listed.error();
  std::vector<Out> out;
  for (const auto& item : listed->items()) out.push_back(convert(item));
  return out;
}

template <class Out, class Msg, class Convert>
Result<Out> recordOf(Result<Msg> got, Convert convert) {
  if (!got.ok()) return got.error();
  return convert(*got);
}

nlohmann::ordered_json valueJSON(const ValuePtr& v) {
  std::string text;
  (void)google::protobuf::util::MessageToJsonString(*v, &text);
  return boundedjson::ParseOrderedOrDiscarded(text);
}

bool emptyValue(const ValuePtr& v) {
  return !v || v->kind_case() == google::protobuf::Value::KIND_NOT_SET ||
         v->kind_case() == google::protobuf::Value::kNullValue;
}

void putTime(nlohmann::ordered_json& j, const char* name, const Time& t) {
  if (!t.set) {
    j[name] = "0001-01-01T00:00:00Z";
    return;
  }
  Time utc = t;
  utc.offset_seconds = 0;
  j[name] = FormatRFC3339Nano(utc);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ParameterSchema& s) {
  j = nlohmann::ordered_json::object();
  j["name"] = s.Name;
  j["type"] = s.Type;
  if (!s.Description.empty()) j["description"] = s.Description;
  if (!emptyValue(s.Default)) j["default"] = valueJSON(s.Default);
  if (!emptyValue(s.Minimum)) j["minimum"] = valueJSON(s.Minimum);
  if (!emptyValue(s.Maximum)) j["maximum"] = valueJSON(s.Maximum);
  if (!s.AllowedValues.empty()) {
    auto& list = j["allowedValues"] = nlohmann::ordered_json::array();
    for (const auto& v : s.AllowedValues) list.push_back(v ? valueJSON(v) : nullptr);
  }
  if (s.Required) j["required"] = true;
  if (s.Deprecated) j["deprecated"] = true;
}

void to_json(nlohmann::ordered_json& j, const Policy& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  if (!p.Description.empty()) j["description"] = p.Description;
  j["policyType"] = p.PolicyType;
  if (!p.Expression.empty()) j["expression"] = p.Expression;
  if (!p.SupportedResourceTypes.empty()) j["supportedResourceTypes"] = p.SupportedResourceTypes;
  if (!p.ParameterSchemas.empty()) {
    auto& list = j["parameterSchemas"] = nlohmann::ordered_json::array();
    for (const auto& s : p.ParameterSchemas) list.push_back(*s);
  }
  putTime(j, "createdAt", p.CreatedAt);
  putTime(j, "updatedAt", p.UpdatedAt);
}

void to_json(nlohmann::ordered_json& j, const Binding& b) {
  j = nlohmann::ordered_json::object();
  j["id"] = b.ID;
  j["policy"] = b.Policy;
  j["mode"] = b.Mode;
  if (!b.ResourceTypes.empty()) j["resourceTypes"] = b.ResourceTypes;
  if (!b.Parameters.empty()) {
    auto& map = j["parameters"] = nlohmann::ordered_json::object();
    for (const auto& [name, v] : b.Parameters)
      boundedjson::AppendNewMember(map, name, v ? valueJSON(v) : nlohmann::ordered_json(nullptr));
  }
  putTime(j, "createdAt", b.CreatedAt);
  putTime(j, "updatedAt", b.UpdatedAt);
}

void to_json(nlohmann::ordered_json& j, const Decision& d) {
  j = nlohmann::ordered_json::object();
  j["id"] = d.ID;
  j["repoId"] = d.RepoID;
  j["digest"] = d.Digest;
  j["policyId"] = d.PolicyID;
  j["policyName"] = d.PolicyName;
  j["mode"] = d.Mode;
  j["result"] = d.Result;
  if (!d.Reason.empty()) j["reason"] = d.Reason;
}

void to_json(nlohmann::ordered_json& j, const Override& o) {
  j = nlohmann::ordered_json::object();
  j["id"] = o.ID;
  j["policyId"] = o.PolicyID;
  j["artifactId"] = o.ArtifactID;
  j["digest"] = o.Digest;
  j["reason"] = o.Reason;
  if (!o.CreatedBy.empty()) j["createdBy"] = o.CreatedBy;
  putTime(j, "createdAt", o.CreatedAt);
}

Result<std::shared_ptr<Policy>> Clients::CreatePolicy(const Context& ctx, const std::string& parentID,
                                                      const Policy* policy) {
  pv1::CreatePolicyRequest req;
  req.set_parent_id(parentID);
  if (policy) *req.mutable_policy() = policyToV1(*policy);
  return recordOf<std::shared_ptr<Policy>>(V1().Policies().Policies().CreatePolicy(ctx, req), [](const pv1::Policy& m) {
    return std::make_shared<Policy>(policyFromV1(m));
  });
}

Result<std::shared_ptr<Policy>> Clients::UpdatePolicy(const Context& ctx, const Policy* policy) {
  pv1::Policy req = policy ? policyToV1(*policy) : pv1::Policy();
  return recordOf<std::shared_ptr<Policy>>(V1().Policies().Policies().UpdatePolicy(ctx, req), [](const pv1::Policy& m) {
    return std::make_shared<Policy>(policyFromV1(m));
  });
}

Result<std::vector<std::shared_ptr<Policy>>> Clients::ListPolicies(const Context& ctx, const std::string& parentID) {
  return itemsOf<std::shared_ptr<Policy>>(
      V1().Policies().Policies().ListPolicies(ctx, filterUnder<pv1::PolicyFilter>(parentID)),
      [](const pv1::Policy& m) { return std::make_shared<Policy>(policyFromV1(m)); });
}

Status Clients::DeletePolicy(const Context& ctx, const std::string& id) {
  pv1::DeletePolicyRequest req;
  req.set_id(id);
  return V1().Policies().Policies().DeletePolicy(ctx, req);
}

Result<std::shared_ptr<Binding>> Clients::CreateBinding(const Context& ctx, const std::string& parentID,
                                                        const Binding* binding) {
  pv1::CreateBindingRequest req;
  req.set_parent_id(parentID);
  if (binding) *req.mutable_binding() = bindingToV1(*binding);
  return recordOf<std::shared_ptr<Binding>>(V1().Policies().Bindings().CreateBinding(ctx, req),
                                            [](const pv1::Binding& m) { return std::make_shared<Binding>(bindingFromV1(m)); });
}

Result<std::shared_ptr<Binding>> Clients::UpdateBinding(const Context& ctx, const Binding* binding) {
  pv1::Binding req = binding ? bindingToV1(*binding) : pv1::Binding();
  return recordOf<std::shared_ptr<Binding>>(V1().Policies().Bindings().UpdateBinding(ctx, req),
                                            [](const pv1::Binding& m) { return std::make_shared<Binding>(bindingFromV1(m)); });
}

Result<std::vector<std::shared_ptr<Binding>>> Clients::ListBindings(const Context& ctx, const std::string& parentID) {
  return itemsOf<std::shared_ptr<Binding>>(
      V1().Policies().Bindings().ListBindings(ctx, filterUnder<pv1::BindingFilter>(parentID)),
      [](const pv1::Binding& m) { return std::make_shared<Binding>(bindingFromV1(m)); });
}

Status Clients::DeleteBinding(const Context& ctx, const std::string& id) {
  pv1::DeleteBindingRequest req;
  req.set_id(id);
  return V1().Policies().Bindings().DeleteBinding(ctx, req);
}

Result<std::vector<std::shared_ptr<Decision>>> Clients::ListDecisions(const Context& ctx, const std::string& parentID) {
  return itemsOf<std::shared_ptr<Decision>>(
      V1().Policies().Decisions().ListDecisions(ctx, filterUnder<pv1::DecisionFilter>(parentID)),
      [](const pv1::Decision& m) { return std::make_shared<Decision>(decisionFromV1(m)); });
}

Result<std::shared_ptr<Override>> Clients::CreateOverride(const Context& ctx, const std::string& parentID,
                                                          const Override* override) {
  pv1::CreateOverrideRequest req;
  req.set_parent_id(parentID);
  if (override) *req.mutable_override() = overrideToV1(*override);
  return recordOf<std::shared_ptr<Override>>(
      V1().Policies().Overrides().CreateOverride(ctx, req),
      [](const pv1::Override& m) { return std::make_shared<Override>(overrideFromV1(m)); });
}

Result<std::vector<std::shared_ptr<Override>>> Clients::ListOverrides(const Context& ctx, const std::string& parentID) {
  return itemsOf<std::shared_ptr<Override>>(
      V1().Policies().Overrides().ListOverrides(ctx, filterUnder<pv1::OverrideFilter>(parentID)),
      [](const pv1::Override& m) { return std::make_shared<Override>(overrideFromV1(m)); });
}

Status Clients::DeleteOverride(const Context& ctx, const std::string& id) {
  pv1::DeleteOverrideRequest req;
  req.set_id(id);
  return V1().Policies().Overrides().DeleteOverride(ctx, req);
}

}  // namespace zolva::platform::facade
