// Mode names and the check of binding parameters against a schema.
#include "policy/bindings.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

namespace zolva::policy {
namespace {

// Exercises three layers of binding checks: the spelling of a policy mode, one parameter value
// against its schema, and whole bindings against a map of policies. Inputs are protobuf JSON that
// two helpers turn into messages; text that fails to parse records a non-fatal failure quoting it,
// and the test carries on. Findings are compared as exact texts, with an empty text meaning the
// value is accepted.
Value parse(const std::string& json) {
  Value v;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &v).ok()) << json;
  return v;
}

pv1::ParameterSchema schema(const std::string& json) {
  pv1::ParameterSchema s;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &s).ok()) << json;
  return s;
}

TEST(PolicyBindingsTest, ParsePolicyMode) {
  // Letter case, the enum prefix and the trailing D are all optional; the dry-run spellings below
  // also vary the separator.
  for (std::string m : {"enforce", "ENFORCED", "policy_mode_enforced"})
    EXPECT_EQ(*parsePolicyMode(m), pv1::POLICY_MODE_ENFORCED) << m;
  for (std::string m : {"dry-run", "DryRun", "POLICY_MODE_DRY_RUN", "dry_run"})
    EXPECT_EQ(*parsePolicyMode(m), pv1::POLICY_MODE_DRY_RUN) << m;
  EXPECT_EQ(parsePolicyMode("audit").error().Message(), R"(invalid policy mode "audit": must be ENFORCE or DRY_RUN)");
  EXPECT_EQ(modeDisplay(pv1::POLICY_MODE_UNSPECIFIED), "POLICY_MODE_UNSPECIFIED");
  // Proto3 enums are open, so a number without a name can occur and is shown as its digits.
  EXPECT_EQ(modeDisplay(static_cast<pv1::PolicyMode>(7)), "7");
}

TEST(PolicyBindingsTest, ValueAgainstSchema) {
  const auto days = schema(R"({"name":"days","type":"PARAMETER_TYPE_INTEGER","minimum":1,"maximum":1000000})");
  const auto big = schema(R"({"name":"n","type":"PARAMETER_TYPE_INTEGER","maximum":1000000})");
  const auto color = schema(R"({"name":"c","type":"PARAMETER_TYPE_STRING","allowedValues":["red"]})");
  const auto list = schema(R"({"name":"l","type":"PARAMETER_TYPE_STRING_LIST"})");
  const auto flag = schema(R"({"name":"f","type":"PARAMETER_TYPE_BOOLEAN"})");
  // With no type given the field keeps its zero value, the unspecified type, which the last case
  // expects to be refused by name.
  const auto odd = schema(R"({"name":"o"})");
  struct Case {
    std::string value;
    const pv1::ParameterSchema* schema;
    std::string want;
  };
  // Each value is JSON, so "\"7\"" is a string and fails the integer check despite its digit. List
  // errors count items from 0. Numbers in messages use a short form: 2000000 reads 2e+06.
  const std::vector<Case> cases = {
      {"14", &days, ""},
      {"0", &days, "value 0 is below minimum 1"},
      {"2.5", &days, "expected integer, got non-integer number 2.5"},
      {"\"7\"", &days, "expected integer, got string"},
      {"2000000", &big, "value 2e+06 is above maximum 1e+06"},
      {"\"red\"", &color, ""},
      {"\"blue\"", &color, R"(value "blue" is not in allowed_values)"},
      {"[\"a\",\"\"]", &list, "list item 1: must be non-empty"},
      {"[\"a\",3]", &list, "list item 1: expected string, got number"},
      {"\"a\"", &list, "expected list, got string"},
      {"true", &flag, ""},
      {"null", &flag, "expected boolean, got null"},
      {"1", &odd, "unsupported parameter type PARAMETER_TYPE_UNSPECIFIED"},
  };
  for (const Case& c : cases) EXPECT_EQ(validateBindingParameterValue(parse(c.value), *c.schema), c.want) << c.value;
}

TEST(PolicyBindingsTest, BindingsAgainstPolicies) {
  pv1::Policy p;
  p.set_id("org/p");
  *p.add_parameter_schemas() = schema(R"({"name":"days","type":"PARAMETER_TYPE_INTEGER","minimum":1})");
  *p.add_parameter_schemas() = schema(R"({"name":"scope","type":"PARAMETER_TYPE_STRING","required":true})");
  // The key is the policy id, which is what a binding stores in its policy field.
  PolicyMap policies{{p.id(), p}};
  google::protobuf::RepeatedPtrField<pv1::Binding> bindings;
  auto* bad = bindings.Add();
  bad->set_id("org/b1");
  bad->set_policy("org/p");
  (*bad->mutable_parameters())["days"] = parse("0");
  (*bad->mutable_parameters())["removed"] = parse("1");
  // This binding points at an id absent from the map, so nothing can be checked: it expects
  // UNKNOWN without reasons, not INVALID.
  auto* gone = bindings.Add();
  gone->set_id("org/b2");
  gone->set_policy("org/elsewhere");
  auto got = validateBindingsAgainstPolicies(bindings, policies);
  // Fatal on purpose, because the lines below index both entries.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Status, "INVALID");
  // One binding collects every kind of finding: a value out of range, an undeclared name and a
  // missing required one. The order is compared too, although a protobuf map has no defined
  // iteration order.
  EXPECT_EQ(got[0].Reasons, (std::vector<std::string>{"parameters.days: value 0 is below minimum 1",
                                                      "parameters.removed: parameter is not declared in the policy schema",
                                                      "parameters.scope: parameter is required"}));
  EXPECT_EQ(got[1].Status, "UNKNOWN");
  EXPECT_TRUE(got[1].Reasons.empty());
}

}  // namespace
}  // namespace zolva::policy
