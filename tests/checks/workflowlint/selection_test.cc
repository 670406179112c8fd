// Planners, foreach fan-out, timeouts and job gates.
#include <string>

#include <gtest/gtest.h>

#include "checks/workflowlint/selection.h"
#include "lint_test_support.h"

namespace zolva::workflowlint::testing {
namespace {

// Exercises the rules that decide which jobs run and how they multiply: planner keys and bodies,
// foreach entries, timeouts and when gates. Small helpers splice a JSON fragment into an otherwise
// valid workflow, so the expected refusals come from the fragment alone. Most suites are tables
// that pair such a document with its refusals and fixes; the timeout test instead edits one parsed
// message and calls Validate directly. A fix is expected once per distinct rule and message, and
// not for rules that have none.
const char kWhenFix[] = "provide valid, nonempty changed-path globs";
const char kForeachFix[] = "use valid, unique instance names or a defined plan reference";
const char kTimeoutMessage[] = "timeout must be a valid positive duration";

// The argument is the whole plans object, braces included. The job is there so that the document
// is not refused for lacking one.
std::string plans(std::string_view plansJson) {
  return std::string(R"({"plans":)") + std::string(plansJson) + R"(,"jobs":{"j":{"steps":[{"cmd":["x"]}]}}})";
}

// The job that OneJob builds is called "build", which is why the expected paths start with
// jobs.build.
std::string when(std::string_view whenJson) { return OneJob(std::string(R"("when":)") + std::string(whenJson)); }

// A job "j" with the foreach given and one plan "p".
std::string foreach(std::string_view foreachJson, std::string_view jobExtra = "") {
  // The extra fields go in front of "foreach", so a nonempty jobExtra must end with its own comma.
  return std::string(R"({"plans":{"p":{"environment":{},"cmd":["plan"]}},"jobs":{"j":{"steps":[{"cmd":["x"]}],)") +
         std::string(jobExtra) + R"("foreach":)" + std::string(foreachJson) + "}}}";
}

TEST(PlanKeyTest, ScopesAndNames) {
  // A key is either a bare name or a scope and a name joined by "#": "svc/api#shard" has the scope
  // "svc/api" and the name "shard".
  for (const char* key : {"shard", "svc/api#shard", "a-b_C9"}) {
    EXPECT_TRUE(Lint(plans(std::string(R"({")") + key + R"(":{"environment":{},"cmd":["p"]}})")).empty()) << key;
  }
  // The scope has to be a clean relative path, so an empty one, a leading "./", a trailing slash
  // and a climb through ".." are refused. The message quotes the scope alone, and the path is
  // "plans" rather than the key.
  for (const char* scope : {"", "./x", "x/", "../x"}) {
    EXPECT_EQ(Lint(plans(std::string(R"({")") + scope + R"(#shard":{"environment":{},"cmd":["p"]}})")),
              (std::vector<Want>{{"plans", "plans", "invalid planner scope \"" + std::string(scope) + "\""}}))
        << scope;
  }
  // Here the name part is at fault and the message quotes the whole key. In "a#" the scope is fine
  // but the name is empty; 129 characters is one over the limit, as the 128 below shows.
  for (const std::string& key : {std::string("9x"), std::string("x.y"), std::string(129, 'p'), std::string("a#")}) {
    EXPECT_EQ(Lint(plans(R"({")" + key + R"(":{"environment":{},"cmd":["p"]}})")),
              (std::vector<Want>{{"plans", "plans", "invalid planner \"" + key + "\""}}))
        << key;
  }
  EXPECT_TRUE(ValidPlanName(std::string(128, 'p')));
}

class PlanTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(PlanTest, Refusals) { ExpectCase(GetParam()); }
// A planner's command is checked like a job step, so its path reads steps[0].cmd although a plan
// has no steps list. The key stays whole in paths, as in plans.svc#p. The scope "svc" gives a
// working directory of ".." no extra room: it is still refused as leaving the workspace.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanTest,
    ::testing::Values(
        LintCase{"no environment, empty command",
                 plans(R"({"p":{}})"),
                 {{"plans.p", "plans", "planner requires an environment"},
                  {"plans.p.steps[0].cmd", "empty_step", "step has an empty cmd; cmd[0] is the program to exec"}},
                 {}},
        LintCase{"ZV_PLAN, image and egress without network, under the plan's path",
                 plans(R"({"svc#p":{"environment":{"variables":{"ZV_PLAN":"x"},"image":"alpine"},
                          "cmd":["plan"],"egress":["pypi.org"],"workingDirectory":".."}})"),
                 {{"plans.svc#p.environment.variables.ZV_PLAN", "plans", "ZV_PLAN is supplied by the platform"},
                  {"plans.svc#p.environment.image", "environment_image",
                   "environment image \"alpine\" is not supported by the microvm executor (packages tier only)"},
                  {"plans.svc#p.egress", "egress_requires_external",
                   "egress allowlist requires network: NETWORK_MODE_EXTERNAL (network is NETWORK_MODE_UNSPECIFIED)"},
                  {"plans.svc#p.workingDirectory", "workdir_escape", "working directory \"..\" escapes the workspace"}},
                 {"remove `image:` and name the environment's `packages:` instead",
                  "set `network: NETWORK_MODE_EXTERNAL`, or remove the `egress:` list"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// One message covers an undefined plan, a malformed group and a plan mixed with literal entries,
// so a test that expects it does not show by itself which condition fired.
const char kPlanRef[] = "foreach requires a defined plan, an optional valid group, and no literal entries";
const char kNames[] = "foreach entries require valid, unique names";

class ForeachTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(ForeachTest, Refusals) { ExpectCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Foreach, ForeachTest,
    ::testing::Values(
        LintCase{"defined plan and group", foreach(R"({"plan":"p","group":"east_1"})"), {}, {}},
        LintCase{"plan with a literal entry is not examined further",
                 foreach(R"({"plan":"p","entries":[{"name":"-bad-","workdir":".."}]})"),
                 {{"jobs.j.foreach", "foreach", kPlanRef}},
                 {kForeachFix}},
        LintCase{"invalid group", foreach(R"({"plan":"p","group":"1east"})"), {{"jobs.j.foreach", "foreach", kPlanRef}},
                 {kForeachFix}},
        LintCase{"undefined and empty plan keys",
                 foreach(R"({"plan":""})"), {{"jobs.j.foreach", "foreach", kPlanRef}}, {kForeachFix}},
        LintCase{"group without a plan; entries still examined",
                 foreach(R"({"group":"g","entries":[{"name":"linux"},{"name":"linux"},{"name":""}]})"),
                 {{"jobs.j.foreach", "foreach", "a group requires a plan reference"},
                  {"jobs.j.foreach", "foreach", kNames},
                  {"jobs.j.foreach", "foreach", kNames}},
                 {kForeachFix, kForeachFix}},
        LintCase{"entry fields",
                 foreach(R"({"entries":[{"name":"a","workdir":".","resources":"huge",
                            "timeout":"0s","when":{"requested":true,"changed":["x"]}},
                           {"name":"b","workdir":"sub","timeout":"0.000000001s"}]})"),
                 {{"jobs.j.foreach.entries[0].resources", "resources", "unsupported resource class \"huge\""},
                  {"jobs.j.foreach.entries[0].workdir", "workdir_escape", "instance working directory escapes the workspace"},
                  {"jobs.j.foreach.entries[0].timeout", "timeout", kTimeoutMessage},
                  {"jobs.j.foreach.entries[0].when", "when",
                   "a foreach entry cannot be requested; only a check's own gate can"}},
                 {"remove `resources:`", kWhenFix}},
        LintCase{"instance network outside the check's allow-list, as a whole report",
                 foreach(R"({"entries":[{"name":"a","network":{"egress":["10.1.0.0/8"]}},
                                        {"name":"b","network":{"egress":["11.0.0.1"]}},
                                        {"name":"c","network":{"egress":["10.9.9.9"]}},
                                        {"name":"d"}]})",
                         R"("network":"NETWORK_MODE_EXTERNAL","egress":["10.0.0.0/8"],)"),
                 {{"jobs.j.foreach.entries[0].network", "instance_network",
                   "1 refusal\n\negress \"10.1.0.0/8\": IPv4 addresses must be written as a dotted quad "
                   "(10.0.0.0), not an IPv4-mapped IPv6 literal [egress_ipv4_form]\n  network.egress[0]"},
                  {"jobs.j.foreach.entries[1].network", "instance_network",
                   "egress \"11.0.0.1\" is not covered by the check's network policy"}},
                 {"use valid egress entries covered by the consuming check's policy; omit network to inherit or "
                  "use an empty egress list for no external access",
                  "use valid egress entries covered by the consuming check's policy; omit network to inherit or "
                  "use an empty egress list for no external access"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Durations are set through the message because the JSON parser would reject out-of-range values
// before the rule saw them. The bounds are those of protobuf's Duration: 315,576,000,000 seconds
// is accepted and one more is not, and nanos must stay below 1,000,000,000 with a sign that agrees
// with the seconds. Zero is a valid Duration but not a positive one.
TEST(TimeoutTest, ValidPositiveDurations) {
  wf::Workflow w = Doc(OneJob(""));
  auto& job = (*w.mutable_jobs())["build"];
  struct Case {
    int64_t seconds;
    int32_t nanos;
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{{0, 1, true},
                                                   {315'576'000'000, 0, true},
                                                   {0, 0, false},
                                                   {-1, 0, false},
                                                   {1, -1, false},
                                                   {315'576'000'001, 0, false},
                                                   {1, 1'000'000'000, false}}) {
    // Both fields are written on every pass, so nothing carries over from the previous case in the
    // shared document.
    job.mutable_timeout()->set_seconds(c.seconds);
    job.mutable_timeout()->set_nanos(c.nanos);
    const auto res = Validate(&w);
    // A refused workflow is still an ok result: refusals are returned as data, so this holds for
    // the failing cases too.
    ASSERT_TRUE(res.ok());
    if (c.ok) {
      EXPECT_TRUE(res->Refusals.empty()) << c.seconds << "s " << c.nanos << "ns";
    } else {
      // This must be fatal, since the lines below index the first refusal.
      ASSERT_EQ(res->Refusals.size(), 1u) << c.seconds << "s " << c.nanos << "ns";
      EXPECT_EQ(res->Refusals[0].Path, "jobs.build.timeout");
      EXPECT_EQ(res->Refusals[0].Feature, "timeout");
      EXPECT_EQ(res->Refusals[0].Message, kTimeoutMessage);
    }
  }
}

class WhenTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(WhenTest, Refusals) { ExpectCase(GetParam()); }
// The conflict with requested is checked before the expression's content: a blank expression
// beside it is reported as a conflict, not as blank. When globs and an expression both accompany
// requested, only the glob conflict is named. A blank expression alone gives one refusal, without
// the "requires" message as well. Globs are judged one by one in their listed order; an unclosed
// bracket, a trailing backslash, a "]" straight after "[" and the reversed range z-a are syntax
// errors. The backslash appears doubled in the message because the glob is quoted.
INSTANTIATE_TEST_SUITE_P(
    When, WhenTest,
    ::testing::Values(
        LintCase{"globs and expression together", when(R"({"changed":["src/**/*.go","docs/*","a/[ab]c","[^x-z]"],"expr":"true"})"), {}, {}},
        LintCase{"requested alone", when(R"({"requested":true})"), {}, {}},
        LintCase{"requested with globs",
                 when(R"({"requested":true,"changed":["x"],"expr":"e"})"),
                 {{"jobs.build.when", "when", "when is either requested or changed-path globs, not both"}},
                 {kWhenFix}},
        LintCase{"requested with an expression",
                 when(R"({"requested":true,"expr":" "})"),
                 {{"jobs.build.when", "when", "when is either requested or an expr condition, not both"}},
                 {kWhenFix}},
        LintCase{"nothing set", when("{}"),
                 {{"jobs.build.when", "when", "when requires changed-path globs or an expr condition"}},
                 {kWhenFix}},
        LintCase{"blank expression, once", when(R"({"expr":"   "})"),
                 {{"jobs.build.when", "when", "when.expr must not be blank"}}, {kWhenFix}},
        LintCase{"malformed and empty globs",
                 when(R"({"changed":["src/[a","x\\","","a/[]b]/c","ok/[z-a]"]})"),
                 {{"jobs.build.when", "when", "invalid changed-path glob \"src/[a\": syntax error in pattern"},
                  {"jobs.build.when", "when", "invalid changed-path glob \"x\\\\\": syntax error in pattern"},
                  {"jobs.build.when", "when", "when requires nonempty changed-path globs"},
                  {"jobs.build.when", "when", "invalid changed-path glob \"a/[]b]/c\": syntax error in pattern"},
                  {"jobs.build.when", "when", "invalid changed-path glob \"ok/[z-a]\": syntax error in pattern"}},
                 {kWhenFix, kWhenFix, kWhenFix, kWhenFix, kWhenFix}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace zolva::workflowlint::testing
