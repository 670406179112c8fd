// Custom policy manifests: the strict reader, the fan-out over resource
// types and the conversion into Policy messages.
#include "base/warnings.h"
#include "policy/manifest/manifest.h"
#include "policy/manifest/platform_policy.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

namespace zolva::policy::platformpolicy {
namespace {

constexpr char kHead[] = "name: p\nexpression: package zolvane.policies\n";

// Gives messages a comparable text, since protobuf messages have no equality operator.
std::string json(const google::protobuf::Message& m) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(m, &out);
  return out;
}

// The error of converting `yaml`, or "" when it converts.
std::string failure(const std::string& yaml) {
  auto r = ParseAll(yaml);
  return r.ok() ? "" : r.error().Message();
}

TEST(PolicyManifestTest, ThreeResourceTypesGiveThreePoliciesInListOrder) {
  // The parameter mixes the awkward spellings: a format in odd letter case, a null written as ~,
  // and allowed values of three kinds, the last a mapping with an integer key.
  auto r = ParseAll(std::string(kHead) +
                    "description: d\nexpression_type: EXPRESSION_TYPE_REGO\nsync: true\n"
                    "supported_resource_types: [a/A@v1, b/B@v1, c/C@v1]\n"
                    "parameters:\n  - name: days\n    type: PARAMETER_TYPE_INTEGER\n    format: PuRl\n"
                    "    default: 7\n    minimum: 1\n    maximum: ~\n    allowed_values: [1, x, {1: true}]\n"
                    "    required: true\n    deprecated: false\n");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->size(), 3u);
  // The order of the list must carry over: i = 1 expects "b/B@v1". The parameters are copied to
  // each policy, so comparing with the first is enough.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*r)[i].supported_resource_type(), std::string(1, char('a' + i)) + "/" + char('A' + i) + "@v1");
    ZOLVA_DEPRECATED_FIELD(EXPECT_TRUE((*r)[i].supported_resource_types().empty());)
    EXPECT_EQ(json((*r)[i].parameter_schemas(0)), json((*r)[0].parameter_schemas(0)));
  }
  const pv1::ParameterSchema& s = (*r)[0].parameter_schemas(0);
  EXPECT_EQ(s.type(), pv1::PARAMETER_TYPE_INTEGER);
  // Formats are matched by short name without regard to case, whereas types need the full enum
  // name; the error cases below refuse "INTEGER" and "PARAMETER_FORMAT_PURL".
  EXPECT_EQ(s.format(), pv1::PARAMETER_FORMAT_PURL);
  EXPECT_TRUE(s.required());
  EXPECT_EQ(s.default_().number_value(), 7);
  EXPECT_TRUE(s.has_maximum() && s.maximum().has_null_value());  // an explicit null is a value
  // Mapping keys of any kind travel as text.
  EXPECT_EQ(json(s.allowed_values(2)), R"({"1":true})");
  EXPECT_EQ((*r)[0].description(), "d");
}

TEST(PolicyManifestTest, LocalRulesRefuseBeforeAnythingIsSent) {
  struct Case {
    std::string yaml;
    std::string error;
  };
  // A std::string, so that the cases can append literals with +.
  const std::string head = kHead;
  // Required fields are reported in a fixed order: the first case lacks all three and hears about
  // the name. An empty list of resource types counts as missing. Unknown keys are errors at both
  // levels, so a misspelt field is not silently dropped. Several cases put the words "in type K"
  // into the user's own text, which must come through unchanged while the reader's own type name
  // is removed from unknown-field errors.
  const std::vector<Case> cases = {
      {"description: only\n", "manifest: name is required"},
      {"name: p\n", "manifest: expression is required"},
      {head, "manifest: supported_resource_type is required"},
      {head + "supported_resource_types: []\n", "manifest: supported_resource_type is required"},
      {head + "supported_resource_type: a/A\nsupported_resource_types: [a/A]\n",
       R"(policy "p": set supported_resource_type or supported_resource_types, not both)"},
      {head + "supported_resource_types: [a, '']\n", R"(policy "p": supported_resource_types contains an empty resource type)"},
      {head + "supported_resource_types: [a, a]\n", R"(policy "p": supported_resource_types repeats "a")"},
      {head + "supported_resource_type: Repo\nexpression_type: rego\n",
       R"(manifest: unsupported expression_type "rego" (only EXPRESSION_TYPE_REGO is supported))"},
      {head + "supported_resource_type: a\nparameters: [{type: INTEGER, name: d}]\n",
       R"(parameter "d": unknown parameter type "INTEGER")"},
      {head + "supported_resource_type: a\nparameters: [{name: d, type: PARAMETER_TYPE_UNSPECIFIED}]\n",
       R"(parameter "d": unknown parameter type "PARAMETER_TYPE_UNSPECIFIED")"},
      {head + "supported_resource_type: a\nparameters: [{name: d, type: PARAMETER_TYPE_STRING, format: PARAMETER_FORMAT_PURL}]\n",
       R"(parameter "d": unknown parameter format "PARAMETER_FORMAT_PURL")"},
      {head + "supported_resource_type: a\nparameters: [{type: PARAMETER_TYPE_STRING}]\n", "parameter 0: name is required"},
      {head + "supported_resource_type: a\nparameters: [{name: d, colour: red}]\n", R"(parse manifest: unknown parameter field "colour")"},
      {head + "supported_resource_type: a\nparameters: [x]\n", "parse manifest: parameter must be a mapping, got 8"},
      {head + "supported_resource_type: a\nowner: me\n", "parse manifest: yaml: line 4: field owner not found"},
      {head + "d in type K: 1\n", "parse manifest: yaml: line 3: field d in type K not found"},
      {"d in type K", "parse manifest: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `d in type K` into policy.Manifest"},
      {head + "name: q\n", R"(parse manifest: yaml: line 3: mapping key "name" already defined at line 1)"},
      {"", "parse manifest: EOF"},
      {"# only a comment\n", "parse manifest: EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.yaml), c.error) << c.yaml;
}

TEST(PolicyManifestTest, ReaderFailuresReadAsYAMLSoCallersCanHintAtExpressions) {
  // An expression passed where a manifest is expected; it has to fail in the YAML reader, not
  // later in the conversion.
  const std::string rego = "package zolvane.policies\n\nimport rego.v1\n\ndefault allow := false\n\nallow if {\n  "
                           "input.image.signed\n}\n";
  // Besides the expression, a broken list and a mapping where text belongs must start the same
  // way. Searching backwards from position 0 can match at the very start alone, so this is a
  // prefix test.
  for (const std::string& text : {rego, std::string("name: [unclosed\n"), std::string("name: {a: 1}\n")})
    EXPECT_EQ(failure(text).rfind("parse manifest: yaml:", 0), 0u) << failure(text);
}

TEST(PolicyManifestTest, OnlyTheFirstDocumentIsRead) {
  // The second document is malformed, so success shows that nothing after the separator affects
  // the result.
  auto r = ParseAll(std::string(kHead) + "supported_resource_type: a\n---\nname: [broken\n");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->front().name(), "p");
}

TEST(PolicyManifestTest, FromManifestAddressesOnePolicy) {
  // Reading alone accepts two types; the refusal comes from the conversion, which has to name one
  // policy.
  auto m = manifest::Unmarshal(std::string(kHead) + "supported_resource_types: [a, b]\n");
  ASSERT_TRUE(m.ok());
  auto one = FromManifest(*m);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().Message(),
            R"(manifest "p": supported_resource_types names 2 resource types, but only one policy is being addressed)");
  // A list with one entry is fine, and its type ends up in the singular field of the policy.
  m->SupportedResourceTypes = {"a"};
  auto single = FromManifest(*m);
  ASSERT_TRUE(single.ok()) << single.error().Message();
  EXPECT_EQ(single->supported_resource_type(), "a");
  // The manifest holds no creation time, so the field must stay unset rather than be set to zero.
  EXPECT_FALSE(single->has_created_at());
  EXPECT_EQ(single->parameter_schemas_size(), 0);
}

TEST(PolicyManifestTest, CleaningDropsOnlyTheRecordTypeNames) {
  // The name of the internal record means nothing to the user and is cut from the end of the
  // message.
  EXPECT_EQ(manifest::cleanYAMLDecodeError(NewError("yaml: line 2: field x not found in type policy.Manifest")).Message(),
            "yaml: line 2: field x not found");
  // The same words in the user's key or value are the user's text.
  EXPECT_EQ(
      manifest::cleanYAMLDecodeError(NewError("yaml: line 1: field d in type K not found in type policy.Manifest"))
          .Message(),
      "yaml: line 1: field d in type K not found");
  // This wording has no "not found in type" part, so the whole text comes back, including the
  // quoted value that resembles one.
  const std::string quoted = "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `d in type K` into policy.Manifest";
  EXPECT_EQ(manifest::cleanYAMLDecodeError(NewError(quoted)).Message(), quoted);
  EXPECT_EQ(manifest::cleanYAMLDecodeError(NewError("cannot unmarshal into int")).Message(), "cannot unmarshal into int");
  // A default Error stands for success and must still test false after cleaning.
  EXPECT_FALSE(manifest::cleanYAMLDecodeError(Error()));
}

}  // namespace
}  // namespace zolva::policy::platformpolicy
