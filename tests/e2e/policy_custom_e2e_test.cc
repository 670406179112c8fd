// `zolva policy custom` against the stateful policies fake: manifests read
// and refused locally, what validate and create sent, the refusals users
// read, whole-policy updates and the cascade counted before a delete.
#include <fstream>

#include "policy_program_fixture.h"

namespace zolva::testing {
namespace {

// Writes manifests and Rego sources into the working directory, runs `policy custom` on them and
// compares the output with the calls the fakes recorded. The fakes keep their state between the
// commands of one test, so later steps rely on earlier ones: an update that renames a policy sets
// the name the next command must use. Call counts are running totals for the same reason, and a
// refusal made before sending shows as a total that did not move.
constexpr char kRego[] = "package zolvane.policies\n\nimport rego.v1\n\ndefault allow := false\n\nallow if {\n"
                         "  input.image.signed\n}\n";

class PolicyCustomE2E : public PolicyProgramTest {
 protected:
  // `text` written into the program's working directory as `name`.
  std::string file(const std::string& name, const std::string& text) {
    // The temporary stream closes with this statement, so the text is on disk before the program
    // runs. The name comes back relative, ready to follow a file flag.
    std::ofstream(dir_ + "/work/" + name) << text;
    return name;
  }
  std::string manifest(const std::string& types, const std::string& more = {}) {
    return file("m.yaml", "name: signed\ndescription: Only signed images.\nexpression: |\n  package zolvane.policies\n" +
                              types + more);
  }
  std::vector<std::string> custom(std::vector<std::string> args) {
    args.insert(args.begin(), {"policy", "custom"});
    return args;
  }
};

TEST_F(PolicyCustomE2E, ValidateSendsEveryTypeAndShowsTheDiagnostics) {
  manifest("supported_resource_types: [a/A@v1, b/B@v1, c/C@v1]\n");
  auto r = zolva(custom({"validate", "-f", "m.yaml", "-o", "json"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Policy is valid.\n  a/A@v1\n  b/B@v1\n  c/C@v1\n");
  // Three types travel in a single validation request, unlike create, which sends one request per
  // type.
  ASSERT_EQ(calls("Policies", "ValidatePolicy"), 1u);
  auto sent = lastRequest("Policies", "ValidatePolicy");
  EXPECT_EQ(sent["supportedResourceTypes"], nlohmann::json::array({"a/A@v1", "b/B@v1", "c/C@v1"}));
  EXPECT_EQ(sent["type"], "EXPRESSION_TYPE_REGO");

  policies_.state.SetValidateAnswer(fromJSON<pv1::ValidatePolicyResponse>(
      R"({"valid":false,"errors":[{"line":3,"column":5,"message":"rego_parse_error: unexpected \u001b[31m}"},
                                  {"message":"missing allow rule"}]})"));
  file("x.rego", kRego);
  auto bad = zolva(custom({"validate", "-e", "x.rego", "--resource-type", "b/B", "--resource-type", "a/A"}));
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.out.empty()) << bad.out;
  EXPECT_TRUE(has(bad.err, "line 3:5: rego_parse_error: unexpected")) << bad.err;
  EXPECT_TRUE(has(bad.err, "missing allow rule\n")) << bad.err;
  EXPECT_FALSE(has(bad.err, "\x1b[31m")) << bad.err;
  // Repeated flags keep the order they were given, b/B before a/A; they are not sorted.
  EXPECT_EQ(lastRequest("Policies", "ValidatePolicy")["supportedResourceTypes"], nlohmann::json::array({"b/B", "a/A"}));

  auto alone = zolva(custom({"validate", "-e", "x.rego"}));
  EXPECT_TRUE(has(alone.err, "--resource-type is required with --expression")) << alone.err;
  // Still 2 after three commands: the one without a resource type was refused locally.
  EXPECT_EQ(calls("Policies", "ValidatePolicy"), 2u);
}

TEST_F(PolicyCustomE2E, CreateRefusesWhatIsNotAManifestBeforeSending) {
  // Plain Rego is not a valid manifest, and this is an easy mix-up of flags, so the parse error
  // must come with a hint naming the right one.
  file("allow.rego", kRego);
  auto rego = zolva(custom({"create", "-f", "allow.rego", "--parent", "acme"}));
  EXPECT_EQ(rego.status, 1);
  EXPECT_TRUE(has(rego.err, "parse manifest: yaml: ")) << rego.err;
  EXPECT_TRUE(has(rego.err, "\nHint: if this is a raw Rego expression, use --expression instead of --file"))
      << rego.err;
  manifest("supported_resource_type: a/A\n", "owner: me\n");
  auto owner = zolva(custom({"create", "-f", "m.yaml", "--parent", "acme"}));
  EXPECT_TRUE(has(owner.err, "parse manifest: yaml: line 6: field owner not found")) << owner.err;
  auto flags = zolva(custom({"create", "-e", "allow.rego", "--parent", "acme"}));
  EXPECT_TRUE(has(flags.err, "--name and --resource-type are required with --expression")) << flags.err;
  EXPECT_EQ(calls("Policies", "CreatePolicy"), 0u);
}

TEST_F(PolicyCustomE2E, CreateFillsInMissingTypesAndTranslatesRefusals) {
  // Puts a policy of the same name in place for the middle type, so the create below meets one
  // conflict between two successes.
  policy(R"({"name":"signed","supportedResourceType":"b/B@v1"})");
  manifest("supported_resource_types: [a/A@v1, b/B@v1, c/C@v1]\n");
  auto r = zolva(custom({"create", "-f", "m.yaml", "--parent", "acme"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // One request goes out per type, so the conflict on b/B@v1 does not stop c/C@v1, and the command
  // still exits with 0.
  EXPECT_EQ(calls("Policies", "CreatePolicy"), 3u);
  EXPECT_EQ(lastRequest("Policies", "CreatePolicy")["parentId"], acme_);
  auto lines = Lines(r.out);
  // Two created policies at five lines each; the skipped type is reported on standard error
  // instead.
  ASSERT_EQ(lines.size(), 10u) << r.out;
  EXPECT_EQ(lines[0], "Custom policy \"signed\" created.");
  EXPECT_EQ(lines[2], "  Type: CUSTOM");
  EXPECT_EQ(lines[4], "  Supported resource type: a/A@v1");
  EXPECT_EQ(lines[5], "Custom policy \"signed\" created.");
  EXPECT_TRUE(has(r.err, "Skipped b/B@v1: a policy named \"signed\" already covers this resource type.\n"))
      << r.err;

  file("allow.rego", kRego);
  policies_.state.SetCustomPoliciesEnabled(false);
  auto off = zolva(custom({"create", "-e", "allow.rego", "--name", "n", "--resource-type", "Repo", "--parent", "acme"}));
  EXPECT_EQ(off.status, 1);
  EXPECT_TRUE(has(off.err, "You are not entitled to use Policies.\n\nTo enable this feature, contact your "
                                "Customer Success Team.")) << off.err;
  // The short word Repo is expanded to its full type before sending. The fake recorded the request
  // even though it refused it.
  EXPECT_EQ(lastRequest("Policies", "CreatePolicy")["policy"]["supportedResourceType"], kRepoType);
  // Turned on again so that the next failure can come from the parameter range and not from the
  // entitlement.
  policies_.state.SetCustomPoliciesEnabled(true);

  // The default of 0 is written out and breaks the minimum of 1, so it must be treated as a given
  // value and not as a missing one.
  file("range.yaml", "name: r\nexpression: x\nsupported_resource_type: a/A@v1\nparameters:\n"
                     "  - {name: days, type: PARAMETER_TYPE_INTEGER, default: 0, minimum: 1}\n");
  auto range = zolva(custom({"create", "-f", "range.yaml", "--parent", "acme"}));
  EXPECT_EQ(range.status, 1);
  EXPECT_TRUE(has(range.err, "invalid policy\n  parameter_schemas[0].default: default 0 is below minimum 1"))
      << range.err;
}

TEST_F(PolicyCustomE2E, UpdateSendsTheWholePolicy) {
  std::string id = policy(R"({"name":"p","description":"d","expression":"e","supportedResourceType":"a/A@v1"})").id();
  auto r = zolva(custom({"update", "--policy", "p", "--name", "q", "--parent", "acme"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out)[0], "Custom policy \"q\" updated.");
  // Only the name was changed by flag. The other fields must be read from the stored policy and
  // sent along, since the request carries the whole policy.
  EXPECT_EQ(lastRequest("Policies", "UpdatePolicy"),
            (nlohmann::json{{"id", id}, {"name", "q"}, {"description", "d"}, {"expression", "e"},
                            {"policyType", "POLICY_TYPE_CUSTOM"}, {"supportedResourceType", "a/A@v1"}}));
  // An empty description counts as no change, so nothing is left to update. The policy already
  // goes by its new name here.
  auto nothing = zolva(custom({"update", "--policy", "q", "--description", "", "--parent", "acme"}));
  EXPECT_TRUE(has(nothing.err, "no update requested: pass --file, or at least one of --name")) << nothing.err;

  // Adds a parameter to a policy that had none, which triggers the note and also sets up the
  // refusal of flags below.
  file("m.yaml", "name: q\nexpression: e2\nsupported_resource_type: a/A@v1\nparameters:\n"
                 "  - {name: days, type: PARAMETER_TYPE_INTEGER, default: 7}\n");
  auto withFile = zolva(custom({"update", "--policy", "q", "-f", "m.yaml", "--parent", "acme"}));
  ASSERT_EQ(withFile.status, 0) << withFile.err;
  EXPECT_TRUE(has(withFile.err, "Note: parameters changed.")) << withFile.err;
  auto flag = zolva(custom({"update", "--policy", "q", "--description", "x", "--parent", "acme"}));
  EXPECT_TRUE(has(flag.err, "policy \"q\" declares parameter schemas; flag-based updates are not allowed"))
      << flag.err;
  // The rename and the manifest update were sent; the two refused commands added nothing.
  EXPECT_EQ(calls("Policies", "UpdatePolicy"), 2u);
}

TEST_F(PolicyCustomE2E, DeleteCountsTheCascadeOverEveryPage) {
  std::string id = policy(R"({"name":"p","expression":"e","supportedResourceType":"a/A@v1"})").id();
  pv1::Binding b;
  b.set_policy(id);
  // The binding is stored 1200 times under no id of its own, enough to spill onto a second page,
  // so a count taken from the first page alone would fall short.
  for (int i = 0; i < 1200; ++i) policies_.state.PutBinding(acme_, b);
  // Answers the prompt with no. Declining is a normal outcome, so the status is 0, and the cascade
  // was already counted for the warning.
  auto no = zolva(custom({"delete", "--policy", "p", "--parent", "acme"}), "n\n");
  EXPECT_EQ(no.status, 0) << no.err;
  EXPECT_EQ(no.out, "Operation cancelled. Custom policy \"p\" was NOT deleted.\n");
  EXPECT_TRUE(has(no.err, "Will delete custom policy \"p\" (" + id + ").\nThis also removes 1200 binding(s) and "
                               "0 override(s) that reference this policy.")) << no.err;
  EXPECT_EQ(calls("Policies", "DeletePolicy"), 0u);

  // The force flag skips the question but not the counting, because the final message still
  // reports the cascade.
  auto yes = zolva(custom({"delete", "--policy", "p", "--parent", "acme", "--force"}));
  ASSERT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(yes.out, "Custom policy \"p\" deleted.\n  Cascaded: 1200 binding(s), 0 override(s).\n");
  EXPECT_FALSE(has(yes.err, "Do you want to continue?"));
  EXPECT_EQ(calls("Bindings", "ListBindings"), 4u);  // two pages on each run
  EXPECT_EQ(lastRequest("Policies", "DeletePolicy")["id"], id);
  EXPECT_EQ(policies_.state.BindingCount(), 0u);

  policy(R"({"name":"sys","policyType":"POLICY_TYPE_SYSTEM","supportedResourceType":"a/A@v1"})");
  auto sys = zolva(custom({"delete", "--policy", "sys", "--parent", "acme", "--force"}));
  EXPECT_TRUE(has(sys.err, "cannot delete system policy \"sys\"; system policies are managed by the platform"))
      << sys.err;
  // The total is unchanged, so a system policy is turned away before its bindings are counted, and
  // the force flag does not alter that.
  EXPECT_EQ(calls("Bindings", "ListBindings"), 4u);
}

}  // namespace
}  // namespace zolva::testing
