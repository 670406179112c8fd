// The records of policies and their listing, description and drafts; the
// binding, decision, override and check operations sit with their topics.
#include "policy/records.h"

#include "base/gotext.h"
#include "base/sanitize.h"
#include "policy/listing.h"
#include "policy/manifest/platform_policy.h"
#include "policy/resource_types.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy {

namespace {

// The cast isn't checked at run time and the pointer isn't tested, so the record must have been
// made by policyRecord, which stores a pv1::Policy.
const pv1::Policy& policyOf(const PolicyRecord& r) { return static_cast<const pv1::Policy&>(*r.message); }

// Applied to each piece of text before joining, so the line breaks that renderParameterSchema puts
// between its own lines aren't affected.
std::string clean(const std::string& s) { return style::SanitizeStripNewlines(s); }

// Drops the enum prefix for the four types coerceParamValue accepts; others keep the full name or
// the bare number from parameterTypeName.
std::string typeLabel(pv1::ParameterType type) {
  switch (type) {
    case pv1::PARAMETER_TYPE_STRING: return "STRING";
    case pv1::PARAMETER_TYPE_INTEGER: return "INTEGER";
    case pv1::PARAMETER_TYPE_STRING_LIST: return "STRING_LIST";
    case pv1::PARAMETER_TYPE_BOOLEAN: return "BOOLEAN";
    default: return parameterTypeName(type);
  }
}

// Builds one multi-line block. A required integer "age" with a minimum of 1 and no maximum starts
// "  - age (INTEGER, required)", followed by "      Range: 1 to *".
std::string renderParameterSchema(const pv1::ParameterSchema& s) {
  std::vector<std::string> labels{typeLabel(s.type())};
  if (s.required()) labels.push_back("required");
  if (s.deprecated()) labels.push_back("deprecated");
  std::vector<std::string> lines{"  - " + clean(s.name()) + " (" + gotext::Join(labels, ", ") + ")"};
  if (!s.description().empty()) lines.push_back("      Description: " + clean(s.description()));
  if (s.has_minimum() || s.has_maximum()) {
    std::string lo = s.has_minimum() ? clean(formatParamValue(s.minimum())) : "*";
    std::string hi = s.has_maximum() ? clean(formatParamValue(s.maximum())) : "*";
    lines.push_back("      Range: " + lo + " to " + hi);
  }
  // Tests presence, not content, so a default that is empty, false or zero is still shown.
  if (s.has_default_()) lines.push_back("      Default: " + clean(formatParamValue(s.default_())));
  if (s.allowed_values_size() > 0) {
    std::vector<std::string> allowed;
    for (const auto& v : s.allowed_values()) allowed.push_back(clean(formatParamValue(v)));
    lines.push_back("      Allowed: " + gotext::Join(allowed, ", "));
  }
  return gotext::Join(lines, "\n");
}

}  // namespace

// The label and name fields are computed once from the message, and the message is copied so that
// the record outlives its source. Changing a policy therefore means editing a copy of the message
// and calling this again, as editedPolicy does.
PolicyRecord policyRecord(const pv1::Policy& p) {
  PolicyRecord r;
  r.id = p.id();
  r.name = p.name();
  r.description = p.description();
  r.typeLabel = policyTypeLabel(p.policy_type());
  r.system = p.policy_type() == pv1::POLICY_TYPE_SYSTEM;
  r.resourceType = policyResourceType(p);
  r.resourceLabel = policyResourceTypeLabel(p);
  r.schemaNames = formatSchemaNames(p.parameter_schemas());
  // Needed beside schemaNames, which reads "(none)" rather than being empty when there are no
  // schemas.
  r.parameterized = !p.parameter_schemas().empty();
  r.message = std::make_shared<const pv1::Policy>(p);
  return r;
}

Result<PolicyRecord> resolvePolicyRecord(const Context& ctx, platform::policiesv1::Clients& api,
                                         std::string_view group, std::string_view argument,
                                         const std::vector<std::string>& requested) {
  ZOLVA_ASSIGN_OR_RETURN(pv1::Policy p, resolvePolicy(ctx, api, group, argument, requested));
  return policyRecord(p);
}

Result<std::vector<PolicyRecord>> listOrgPolicyRecords(const Context& ctx, platform::policiesv1::Clients& api,
                                                       std::string_view group) {
  ZOLVA_ASSIGN_OR_RETURN(pv1::PolicyList list, listOrgPolicies(ctx, api, group));
  std::vector<PolicyRecord> out;
  for (const pv1::Policy& p : list.items()) out.push_back(policyRecord(p));
  return out;
}

// Filters the group's policies by resource type. The result holds them twice: `rows` in the order
// of sortByPolicy, and `message` in the order the filter left them.
Result<PolicyListing> listPoliciesOfType(const Context& ctx, platform::policiesv1::Clients& api,
                                         std::string_view org, std::string_view resourceType) {
  ZOLVA_ASSIGN_OR_RETURN(pv1::PolicyList all, listOrgPolicies(ctx, api, org));
  std::vector<const pv1::Policy*> rows;
  // These pointers, and those in `kept`, refer into `all`, which must stay alive and unchanged
  // until the copies are made.
  for (const pv1::Policy& p : all.items()) rows.push_back(&p);
  auto keyOf = [](const pv1::Policy* p) { return policyRowKeyFor(*p); };
  auto kept = filterByResourceType(rows, resourceType, keyOf);
  if (!kept.ok()) return kept.error();
  // A group without policies yields an empty listing, while a filter that removes every existing
  // policy is an error.
  if (kept->empty() && !rows.empty()) return NewError("no policies for resource type " + gotext::Quote(resourceType));
  auto list = std::make_shared<pv1::PolicyList>();
  for (const pv1::Policy* p : *kept) *list->add_items() = *p;
  // Sets the total to the filtered number; 10 policies of which 3 match give 3.
  list->set_total_count(list->items_size());
  PolicyListing out;
  for (const pv1::Policy* p : sortByPolicy(*kept, keyOf)) out.rows.push_back(policyRecord(*p));
  out.message = std::move(list);
  return out;
}

std::vector<std::string> renderParameterSchemas(const PolicyRecord& p) {
  std::vector<std::string> out;
  for (const pv1::ParameterSchema& s : policyOf(p).parameter_schemas()) out.push_back(renderParameterSchema(s));
  return out;
}

// Gives a line such as "zolva policy enable --policy=p --parent=o --mode=ENFORCE --param=age=30".
// Optional parameters appear as well as required ones, and deprecated ones are left out. Values
// use the input form, so a list default reads "a,b" without brackets.
std::string buildExampleCommand(const PolicyRecord& p, std::string_view orgName) {
  std::vector<std::string> words{"zolva policy enable", "--policy=" + clean(p.name),
                                 "--parent=" + clean(std::string(orgName)), "--mode=ENFORCE"};
  for (const pv1::ParameterSchema& s : policyOf(p).parameter_schemas())
    if (!s.deprecated()) words.push_back("--param=" + clean(s.name()) + "=" + clean(exampleParamValue(s)));
  return gotext::Join(words, " ");
}

// The records have no id, since a manifest carries none. One bad entry fails the whole text.
Result<std::vector<PolicyRecord>> customPoliciesFromManifest(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<pv1::Policy> policies, platformpolicy::ParseAll(text));
  std::vector<PolicyRecord> out;
  for (pv1::Policy& p : policies) out.push_back(policyRecord(p));
  return out;
}

// Checks nothing: the fields are taken as given, and with no parameter schemas the record is not
// parameterized.
PolicyRecord customPolicyFromFields(const std::string& name, const std::string& description,
                                    const std::string& expression, const std::string& resourceType) {
  pv1::Policy p;
  p.set_name(name);
  p.set_description(description);
  p.set_expression(expression);
  p.set_supported_resource_type(resourceType);
  return policyRecord(p);
}

// The manifest replaces the policy as a whole: a description or parameter missing from the text
// isn't carried over from `current`. Only the id is.
Result<PolicyReplacement> policyFromManifestFor(const PolicyRecord& current, std::string_view text,
                                                Error (*readError)(const Error&)) {
  ZOLVA_ASSIGN_OR_RETURN(pv1::Policy next, platformpolicy::ParseSingle(text, readError));
  // Must come before policyRecord, which copies the id into the record.
  next.set_id(current.id);
  PolicyReplacement out;
  out.schemasChanged = parameterSchemasDiffer(policyOf(current).parameter_schemas(), next.parameter_schemas());
  out.policy = policyRecord(next);
  return out;
}

// Starts from a copy of the current message, so the id, resource type and parameter schemas
// survive. An empty name or description means "keep", so neither can be cleared here, whereas an
// expression that is present is set even when empty.
PolicyRecord editedPolicy(const PolicyRecord& current, const std::string& name, const std::string& description,
                          const std::optional<std::string>& expression) {
  pv1::Policy next = policyOf(current);
  if (!name.empty()) next.set_name(name);
  if (!description.empty()) next.set_description(description);
  if (expression) next.set_expression(*expression);
  return policyRecord(next);
}

}  // namespace zolva::policy
