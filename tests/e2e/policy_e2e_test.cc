// `zolva policy` as an administrator meets it: the built program against
// the fake platform serving the groups service and a stateful fake of the
// registry-policies services, both refusing calls without the cached token.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "iam_program_fixture.h"
#include "support/run_program.h"
#include "tests/e2e/call_json.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/policies/policies_service.h"

namespace zolva::testing {
namespace {

namespace pv1 = ::zolvane::platform::policies::v1;
using fake::policies::Method;
// Policies name their resource type with the version suffix, while bindings carry it without:
// registry.zolvane.dev/Repo.
constexpr char kRepo[] = "registry.zolvane.dev/Repo@v1";
constexpr char kJava[] = "libraries.zolvane.dev/JavaPackage@v1";
// Enable and disable both end with this line, and the tests compare it in full.
constexpr char kNote[] = "Note: This change may take a few moments to become effective for new pulls.";

// Each test puts policies and bindings directly into the fake, runs the built program against it,
// and then checks the output together with the calls the fake recorded. The recorded calls add up
// over a whole test, so later counts include earlier runs.
class PolicyE2E : public IAMProgramTest {
 protected:
  // The platform receives plain pointers to the fakes, which is why they are members that live as
  // long as the fixture. The callback passes the bearer on, so that the policies fake can tell
  // authorized calls apart.
  void SetUp() override {
    std::vector<grpc::Service*> services = policies_.services();
    services.push_back(&groups_);
    StartPlatform([this](const std::string& bearer) { policies_.state.SetBearer(bearer); }, services);
    acme_ = groups_.AddOrganization("acme").uid();
  }

  // A system policy (visible to every organization) from its JSON form.
  pv1::Policy& policy(const std::string& json) {
    // The JSON must bring its own id, since none is filled in here. A missing policyType becomes
    // SYSTEM, so a test that wants a custom policy has to say so.
    pv1::Policy p;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &p).ok()) << json;
    if (p.policy_type() == pv1::POLICY_TYPE_UNSPECIFIED) p.set_policy_type(pv1::POLICY_TYPE_SYSTEM);
    return policies_.state.PutPolicy(p);
  }
  // The cooldown policy: an integer `days` between 1 and 365, default 7.
  std::string cooldown() {
    // The id sits under a parent of forty c's, not under acme; the policy is still listed for acme
    // because its type defaults to SYSTEM. The bounds matter to other tests: 0 is the nearest
    // invalid value and 7 fills the example of describe.
    return policy(R"({"id":")" + std::string(40, 'c') + R"(/00000000000000c1","name":"cooldown",
        "description":"Hold new image versions back for a number of days before they can be pulled.",
        "supportedResourceType":")" + kRepo + R"(","parameterSchemas":[{"name":"days","type":"PARAMETER_TYPE_INTEGER",
        "required":true,"minimum":1,"maximum":365,"default":7}]})")
        .id();
  }
  // The binding goes straight into the fake without the program's checks, so a test can store
  // parameters that enable would refuse, such as days 0. The text of paramsJSON is spliced in as
  // it stands and must be a JSON object; {} means no parameters.
  std::string bind(const std::string& policyID, const std::string& paramsJSON) {
    pv1::Binding b;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(
                    R"({"policy":")" + policyID +
                        R"(","mode":"POLICY_MODE_DRY_RUN","resourceTypes":["registry.zolvane.dev/Repo"],"parameters":)" +
                        paramsJSON + "}",
                    &b)
                    .ok());
    return policies_.state.PutBinding(acme_, b).id();
  }

  // The uid of the organization, known once SetUp has added it; requests carry it where the
  // command line says acme.
  std::string acme_;
  fake::policies::PoliciesFake policies_;
  fake::iam::GroupsService groups_;
};

// ---- policy list

TEST_F(PolicyE2E, ListFollowsEveryPageAndPrintsTheSortedTable) {
  // Two per page spreads the five policies acme can see over three pages of 2, 2 and 1.
  policies_.state.SetPageSize(2);
  cooldown();
  // This shares its name with the policy stored before it, so only the resource type can decide
  // their order in the table.
  policy(R"({"id":")" + std::string(40, 'c') + R"(/00000000000000c2","name":"cooldown","description":"Java cooldown.",
      "supportedResourceType":")" + kJava + R"("})");
  policy(R"({"id":")" + std::string(40, 'c') + R"(/00000000000000c3","name":"no-eol",
      "description":"Block end-of-life images \u001b[31mred\u001b[0m.","supportedResourceType":")" + kRepo + R"("})");
  // A custom policy under acme itself is visible. It uses the plural field for its types and has
  // neither description nor parameters.
  policy(R"({"id":")" + acme_ + R"(/00000000000000c4","name":"ours","policyType":"POLICY_TYPE_CUSTOM",
      "supportedResourceTypes":[")" + kRepo + R"("]})");
  // The id given here is only a start: it is rewritten below through back(), so that must happen
  // before another policy is stored.
  policy(R"({"id":")" + std::string(40, 'c') + R"(/00000000000000c5","name":"other-org-only",
      "policyType":"POLICY_TYPE_CUSTOM","supportedResourceType":")" + kRepo + R"("})");
  // A custom policy of another organization is not visible to acme.
  policies_.state.policies.back().set_id(std::string(40, 'd') + "/00000000000000c5");
  policy(R"({"id":")" + std::string(40, 'c') + R"(/00000000000000c6","name":"scan",
      "description":"Scan packages.","supportedResourceType":"libraries.zolvane.dev/PythonPackage@v1"})");

  auto r = zolva({"policy", "list", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 6u);
  for (const char* h : {"RESOURCE", "POLICY", "TYPE", "DESCRIPTION", "PARAMETERS"}) EXPECT_TRUE(has(lines[0], h));
  // Java sorts before Repo, although the Repo policy was stored first.
  EXPECT_LT(r.out.find("Java cooldown."), r.out.find("Hold new image"));
  EXPECT_TRUE(has(r.out, "(none)"));
  EXPECT_TRUE(has(r.out, "days"));
  EXPECT_FALSE(has(r.out, "\x1b["));
  EXPECT_FALSE(has(r.out, "other-org-only"));
  // The long description is re-flowed into lines of at most 50 bytes.
  EXPECT_TRUE(has(r.out, "Hold new image versions back for a number of days"));
  // The line ends after "days" at 49 bytes; adding " before" would make 56, past the limit of 50.
  EXPECT_FALSE(has(r.out, "number of days before"));

  auto calls = policies_.state.Calls(Method("Policies", "ListPolicies"));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(requestOf(calls[0])["uidp"]["descendantsOf"], acme_);
  // The program leaves the page size to the server, so it has to follow page tokens until none is
  // left.
  EXPECT_FALSE(requestOf(calls[0]).contains("pageSize"));
  // Two pages of two came before, so the third request continues at offset 4.
  EXPECT_EQ(requestOf(calls[2])["pageToken"], "p4");
  EXPECT_EQ(calls[0].Metadata("authorization").substr(0, 7), "Bearer ");

  auto json = zolva({"policy", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  // Six policies are stored, but the one of the other organization is not counted.
  EXPECT_EQ(doc["totalCount"], "5");
  EXPECT_EQ(doc["items"][0]["name"], "cooldown");  // server order, unsorted

  auto deprecated = zolva({"policy", "list", "--group", "acme"});
  ASSERT_EQ(deprecated.status, 0) << deprecated.err;
  EXPECT_TRUE(has(deprecated.err, "please use --parent."));
  // The deprecated flag gives the same table; its notice goes to stderr and leaves stdout
  // unchanged for scripts.
  EXPECT_EQ(deprecated.out, r.out);
}

TEST_F(PolicyE2E, ListRefusals) {
  // With no policy visible at all the listing is a failure, unlike an empty binding list, which
  // succeeds with a hint.
  auto none = zolva({"policy", "list", "--parent", "acme", "-o", "json"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(has(none.err, "You are not entitled to use Policies.")) << none.err;
  EXPECT_TRUE(none.out.empty());

  // One visible policy is needed from here on, or the runs below would end in the entitlement
  // message instead.
  cooldown();
  // Shorthands are case-sensitive: python is unknown, while Python is known but matches no policy
  // here. The two cases get different messages.
  auto lower = zolva({"policy", "list", "--parent", "acme", "--resource-type", "python"});
  EXPECT_EQ(lower.status, 1);
  EXPECT_TRUE(has(lower.err,
                       "--resource-type \"python\" is not a recognized shorthand; expected one of: DotNet, Go, Java, "
                       "Javascript, Python, Repo — or a fully-qualified type such as registry.zolvane.dev/Repo@v1"))
      << lower.err;
  auto other = zolva({"policy", "list", "--parent", "acme", "--resource-type", "Python"});
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(has(other.err, "no policies for resource type \"Python\"")) << other.err;

  // The refusal comes from the server this time, and its message has to reach the user.
  policies_.state.FailNext(Method("Policies", "ListPolicies"), {grpc::StatusCode::PERMISSION_DENIED, "not allowed"});
  auto denied = zolva({"policy", "list", "--parent", "acme"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_TRUE(has(denied.err, "not allowed")) << denied.err;
}

// ---- enable, binding create

TEST_F(PolicyE2E, EnableCreatesThenKeepsThenUpdates) {
  std::string id = cooldown();
  auto r = zolva({"policy", "enable", "--policy", "cooldown", "--parent", "acme", "--mode=DRY_RUN", "--param=days=14"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "Policy binding created.");
  // The fake assigns the id, so only the 14 bytes of the label are compared.
  EXPECT_EQ(lines[1].substr(0, 14), "  Binding ID: ");
  EXPECT_EQ(lines[2], "  Policy: " + id);
  EXPECT_EQ(lines[3], "  Mode: DRY_RUN");
  EXPECT_EQ(lines[4], "  Parameters: days=14");
  EXPECT_EQ(lines[5], kNote);
  auto creates = policies_.state.Calls(Method("Bindings", "CreateBinding"));
  ASSERT_EQ(creates.size(), 1u);
  auto req = requestOf(creates[0]);
  EXPECT_EQ(req["parentId"], acme_);
  EXPECT_EQ(req["binding"]["policy"], id);
  EXPECT_EQ(req["binding"]["mode"], "POLICY_MODE_DRY_RUN");
  // The type is taken from the policy with its @v1 suffix removed.
  EXPECT_EQ(req["binding"]["resourceTypes"], nlohmann::json::array({"registry.zolvane.dev/Repo"}));
  // The value must arrive as a number; the string "14" would not compare equal.
  EXPECT_EQ(req["binding"]["parameters"]["days"], 14);

  // The mode is spelled differently but means the same, and the parameters match, so nothing is
  // sent to change the binding. The answer is plain text even with -o json.
  auto again = zolva({"policy", "enable", "--policy", "cooldown", "--parent", "acme", "--mode=dry-run",
                      "--param=days=14", "-o", "json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Lines(again.out), (std::vector<std::string>{"Policy \"cooldown\" is already enabled in DRY_RUN mode.",
                                                          "  Parameters: days=14"}));
  EXPECT_TRUE(policies_.state.Calls(Method("Bindings", "UpdateBinding")).empty());

  // Only the mode differs now, which is enough for an update. ENFORCE on the command line becomes
  // POLICY_MODE_ENFORCED in the request.
  auto enforce = zolva({"policy", "enable", "--policy", "cooldown", "--parent", "acme", "--mode=ENFORCE",
                        "--param=days=14"});
  ASSERT_EQ(enforce.status, 0) << enforce.err;
  EXPECT_EQ(Lines(enforce.out)[0], "Policy binding updated.");
  auto updates = policies_.state.Calls(Method("Bindings", "UpdateBinding"));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(requestOf(updates[0])["mode"], "POLICY_MODE_ENFORCED");
  EXPECT_EQ(requestOf(updates[0])["id"], policies_.state.bindings[0].id());
  // The binding was changed in place, with no second one created beside it.
  EXPECT_EQ(policies_.state.BindingCount(), 1u);
}

TEST_F(PolicyE2E, AnExistingBindingOnALaterPageIsFound) {
  std::string id = cooldown();
  std::string other = policy(R"({"id":")" + std::string(40, 'c') + R"(/00000000000000c9","name":"filler",
      "supportedResourceType":")" + std::string(kRepo) + R"("})").id();
  // The fillers belong to another policy and push the wanted binding to position 1201. If enable
  // read just the first page, it would miss the binding and create a duplicate.
  for (int i = 0; i < 1200; ++i) bind(other, "{}");
  bind(id, R"({"days":14})");
  auto r = zolva({"policy", "enable", "--policy", "cooldown", "--parent", "acme", "--mode=DRY_RUN", "--param=days=14"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "is already enabled in DRY_RUN mode.")) << r.out;
  EXPECT_EQ(policies_.state.Calls(Method("Bindings", "ListBindings")).size(), 2u);
}

TEST_F(PolicyE2E, EnableRefusesBadInputBeforeCreating) {
  cooldown();
  struct Case {
    std::vector<std::string> flags;
    std::string error;
    size_t policyListings;  // ListPolicies calls the refusal comes after
  };
  // Four of the cases need the policy's schema or resource type and so come after one listing. The
  // repeated --param is refused from the flags alone, even though both values are equal.
  const std::vector<Case> cases = {
      {{"--mode", "audit", "--param=days=14"}, "invalid policy mode \"audit\": must be ENFORCE or DRY_RUN", 1},
      {{"--mode=ENFORCE", "--param=days=1_000"}, "parameter \"days\": expected integer, got \"1_000\"", 1},
      {{"--mode=ENFORCE", "--param=weeks=2"}, "unknown parameter \"weeks\" for this policy", 1},
      {{"--mode=ENFORCE", "--param=days=1", "--param=days=1"}, "--param \"days\" specified more than once", 0},
      {{"--mode=ENFORCE", "--resources", std::string(kJava)}, "does not support resource type", 1},
  };
  // The fake keeps the calls of every case, so the expected count is a running sum: 1, 2, 3, 3, 4.
  size_t listings = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args{"policy", "enable", "--policy", "cooldown", "--parent", "acme"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_TRUE(has(r.err, c.error)) << r.err;
    listings += c.policyListings;
    EXPECT_EQ(policies_.state.Calls(Method("Policies", "ListPolicies")).size(), listings) << c.error;
  }
  // Checked once after the loop, this covers all the cases together.
  EXPECT_TRUE(policies_.state.Calls(Method("Bindings", "CreateBinding")).empty());
  auto extra = zolva({"policy", "enable", "stray", "--policy", "cooldown", "--mode=ENFORCE"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_TRUE(has(extra.err, "enable takes no arguments")) << extra.err;
}

// ---- binding list

TEST_F(PolicyE2E, BindingListChecksParametersAgainstTheSchema) {
  std::string id = cooldown();
  // Zero lies below the minimum of 1; enable is bypassed here because the listing must cope with
  // bindings that are already stored.
  std::string invalid = bind(id, R"({"days":0})");
  auto r = zolva({"policy", "binding", "list", "--parent", "acme"});
  // An invalid binding is reported in the output but does not make the command fail.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "INVALID"));
  EXPECT_TRUE(has(r.out, "\nInvalidated bindings: 1\n\n"));
  EXPECT_TRUE(has(r.out, "  " + invalid + ":\n    parameters.days: value 0 is below minimum 1\n")) << r.out;

  auto json = zolva({"policy", "binding", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["totalCount"], "1");
  // The validation array holds an entry for the invalid binding, tied to it by binding_id.
  ASSERT_EQ(doc["validation"].size(), 1u);
  EXPECT_EQ(doc["validation"][0]["binding_id"], invalid);
  EXPECT_EQ(doc["validation"][0]["status"], "INVALID");
}

TEST_F(PolicyE2E, BindingListFollowsEveryPageOrHintsWhenEmpty) {
  auto none = zolva({"policy", "binding", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(none.status, 0) << none.err;
  // Nothing enabled is a success: the hint goes to stderr and stdout stays empty, even for JSON.
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(has(none.err, "No policies are currently enabled.")) << none.err;

  std::string id = cooldown();
  // Seven days is within 1 to 365, so each of these bindings is valid and the validation key is
  // left out below.
  for (int i = 0; i < 1500; ++i) bind(id, R"({"days":7})");
  auto r = zolva({"policy", "binding", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["items"].size(), 1500u);
  EXPECT_FALSE(doc.contains("validation"));
  EXPECT_EQ(policies_.state.Calls(Method("Bindings", "ListBindings")).size(), 3u);  // 1 empty + 2 pages
}

// ---- disable, binding delete

TEST_F(PolicyE2E, DisableDeletesTheBindingOfThePolicy) {
  std::string id = cooldown();
  // The policy exists but has no binding, which is an error rather than a silent success.
  auto unbound = zolva({"policy", "disable", "--policy", "cooldown", "--parent", "acme"});
  EXPECT_EQ(unbound.status, 1);
  EXPECT_TRUE(has(unbound.err,
                       "Policy \"cooldown\" is not enabled in this organization.\n\nTo see enabled policies, run: "
                       "zolva policy binding list\nTo enable this policy, run: zolva policy enable --policy cooldown"))
      << unbound.err;

  // The required days parameter is missing, yet the binding can still be removed.
  std::string binding = bind(id, "{}");
  auto r = zolva({"policy", "disable", "--policy", "cooldown", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Policy binding \"" + binding + "\" deleted.", kNote}));
  auto deletes = policies_.state.Calls(Method("Bindings", "DeleteBinding"));
  ASSERT_EQ(deletes.size(), 1u);
  // The command is given a policy name, but the deletion is sent with the id of the binding found
  // for it.
  EXPECT_EQ(requestOf(deletes[0])["id"], binding);
  EXPECT_EQ(policies_.state.BindingCount(), 0u);

  // This binding is already gone, so the message shows that the combination of arguments is
  // refused, not the id.
  auto both = zolva({"policy", "binding", "delete", binding, "--policy", "cooldown"});
  EXPECT_EQ(both.status, 1);
  EXPECT_TRUE(has(both.err, "specify either a binding ID or --policy, not both"));
  auto bad = zolva({"policy", "binding", "delete", "not-an-id"});
  EXPECT_TRUE(has(bad.err, "not-an-id is not a valid binding ID"));
}

// ---- describe

TEST_F(PolicyE2E, DescribeShowsTheSchemaAndAnExample) {
  cooldown();
  auto r = zolva({"policy", "describe", "--policy", "cooldown", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Policy: cooldown");
  // The newlines inside the wanted strings pin where lines begin and end. The example takes its
  // value from the default, 7, and repeats the parent as typed; days is listed as required
  // although it has a default.
  for (const std::string& want :
       {std::string("Resource Type"), std::string("SYSTEM"), std::string("\nParameters:\n"),
        std::string("  - days (INTEGER, required)\n"), std::string("      Range: 1 to 365\n"),
        std::string("      Default: 7\n"), std::string("\nExample:\n"),
        std::string("  zolva policy enable --policy=cooldown --parent=acme --mode=ENFORCE --param=days=7\n")})
    EXPECT_TRUE(has(r.out, want)) << want << "\n" << r.out;

  auto json = zolva({"policy", "describe", "--policy", "cooldown", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The JSON form is the policy itself, with the parameter schema under its field name.
  EXPECT_EQ(nlohmann::json::parse(json.out)["parameterSchemas"][0]["name"], "days");
}

}  // namespace
}  // namespace zolva::testing
