// The lint frame: job names, environment, triggers, users, steps,
// interpolation, working directories and the needs graph.
#include <string>

#include <gtest/gtest.h>

#include "checks/workflowlint/lint.h"
#include "lint_test_support.h"

namespace zolva::workflowlint::testing {
namespace {

// These two lengths sit on either side of the job-name limit: the Grammar table accepts 128 bytes
// and refuses 129.
const std::string kName129(129, 'a');
const std::string kName128(128, 'a');

// Each refused name in the Grammar table expects this text. ExpectCase looks for it directly after
// "fix: " in the report, so it has to match the start of the fix line exactly, backquotes
// included.
const char kJobNameFix[] =
    "rename the job to letters, digits, spaces, `.`, `_`, `/`, and `-`, starting and ending "
    "alphanumeric";

// A null document gives a failed result, not a result holding refusals. The check on ok() is an
// ASSERT because error() is read straight after it.
TEST(ValidateTest, AbsentDocumentIsAnError) {
  auto res = Validate(nullptr);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().Message(), "workflow is nil");
}

// The document "{}" parses and is refused only for having no jobs. In the second case the refusal
// of `resources` comes first, which fixes the order: document-level rules run before the no_jobs
// refusal, and no path below "jobs" is reported.
TEST(ValidateTest, NoJobsIsRefusedLastAndSkipsJobRules) {
  ExpectCase({"empty", "{}", {{"jobs", "no_jobs", "workflow has no jobs"}}, {"declare at least one job"}});
  ExpectCase({"after document resources",
              R"({"resources":"huge"})",
              {{"resources", "resources", "unsupported resource class \"huge\""},
               {"jobs", "no_jobs", "workflow has no jobs"}},
              {"remove `resources:`", "declare at least one job"}});
}

// Each row of the table becomes one test that hands its LintCase to ExpectCase. The fixture holds
// no state, so rows can't affect each other.
class JobNameTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(JobNameTest, Refusals) { ExpectCase(GetParam()); }
// OneJob with empty fields adds a valid step, so a refusal here can only come from the name. The
// refused name is repeated unchanged in both path and message, as " x" shows with its path "jobs.
// x". The first and last characters have their own rows because a dash or blank is fine inside a
// name but not at its ends. Tests are named by index since the row names contain spaces, which
// GoogleTest doesn't allow; the row name still appears in the failure trace.
INSTANTIATE_TEST_SUITE_P(
    Grammar, JobNameTest,
    ::testing::Values(
        LintCase{"dotted", OneJob("", "build.linux"), {}, {}},
        LintCase{"qualified", OneJob("", "ci/Build 2_x-y"), {}, {}},
        LintCase{"single char", OneJob("", "x"), {}, {}},
        LintCase{"128 bytes", OneJob("", kName128), {}, {}},
        LintCase{"leading dash",
                 OneJob("", "-x"),
                 {{"jobs.-x", "job_name", "job name \"-x\" does not fit the job-name grammar"}},
                 {kJobNameFix}},
        LintCase{"trailing dash",
                 OneJob("", "x-"),
                 {{"jobs.x-", "job_name", "job name \"x-\" does not fit the job-name grammar"}},
                 {kJobNameFix}},
        LintCase{"leading blank",
                 OneJob("", " x"),
                 {{"jobs. x", "job_name", "job name \" x\" does not fit the job-name grammar"}},
                 {kJobNameFix}},
        LintCase{"129 bytes",
                 OneJob("", kName129),
                 {{"jobs." + kName129, "job_name",
                   "job name \"" + kName129 + "\" does not fit the job-name grammar"}},
                 {kJobNameFix}},
        LintCase{"colon and unicode",
                 OneJob("", "a:b\u00e9c"),
                 {{"jobs.a:b\u00e9c", "job_name",
                   "job name \"a:b\u00e9c\" does not fit the job-name grammar"}},
                 {kJobNameFix}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Rows hold only the field under test, and OneJob adds a step unless the row writes its own. The
// expected lists are compared whole, so a rule that starts to fire on a neighbouring field, such
// as `packages` in the environment row, breaks the row.
class JobFieldTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(JobFieldTest, Refusals) { ExpectCase(GetParam()); }
// Refusals with the same message share one group and one fix line: two interpolated words expect
// one fix, while triggers POSTSUBMIT and 9 differ in message and expect two. Enum values without a
// name are printed as numbers. A command is empty when cmd[0] is empty or blank, so ["","x"] is
// refused but [" make"] passes. "$HOME" is not interpolation, "$(iter.name)" is. An interpolated
// working directory is still tested for climbing out. The interpolation row uses the raw-string
// delimiter j because its text contains a parenthesis followed by a quote, which would end a plain
// raw string.
INSTANTIATE_TEST_SUITE_P(
    Fields, JobFieldTest,
    ::testing::Values(
        LintCase{"environment refusals in order",
                 OneJob(R"("environment":{"image":"alpine","arch":["amd64","arm64"],"fips":true,
                          "packages":["go-1.22"]})"),
                 {{"jobs.build.environment.image", "environment_image",
                   "environment image \"alpine\" is not supported by the microvm executor "
                   "(packages tier only)"},
                  {"jobs.build.environment.arch", "environment_arch",
                   "environment arch [amd64 arm64] is not supported by the microvm executor "
                   "(select architecture through resources)"},
                  {"jobs.build.environment.fips", "environment_fips",
                   "environment fips is not supported by the microvm executor"}},
                 {"remove `image:` and name the environment's `packages:` instead",
                  "remove `arch:`", "remove `fips:`"}},
        LintCase{"postsubmit trigger",
                 OneJob(R"("trigger":"TRIGGER_POSTSUBMIT")"),
                 {{"jobs.build.trigger", "trigger",
                   "trigger TRIGGER_POSTSUBMIT is not supported by the microvm executor"}},
                 {"remove `trigger:`; this executor runs presubmit jobs"}},
        LintCase{"trigger without a name",
                 OneJob(R"("trigger":-3)"),
                 {{"jobs.build.trigger", "trigger", "trigger -3 is not supported by the microvm executor"}},
                 {"remove `trigger:`; this executor runs presubmit jobs"}},
        LintCase{"triggers list, one refusal per element beyond presubmit",
                 OneJob(R"("triggers":["TRIGGER_PRESUBMIT","TRIGGER_POSTSUBMIT",9,"TRIGGER_UNSPECIFIED"])"),
                 {{"jobs.build.triggers", "trigger",
                   "trigger TRIGGER_POSTSUBMIT must be selected by the planner before execution"},
                  {"jobs.build.triggers", "trigger", "trigger 9 must be selected by the planner before execution"}},
                 {"remove `trigger:`; this executor runs presubmit jobs",
                  "remove `trigger:`; this executor runs presubmit jobs"}},
        LintCase{"portable users", OneJob(R"("user":"_svc")"), {}, {}},
        LintCase{"user with upper case",
                 OneJob(R"("user":"Root")"),
                 {{"jobs.build.user", "user", "user \"Root\" is not a portable user name"}},
                 {}},
        LintCase{"no steps",
                 OneJob(R"("steps":[])"),
                 {{"jobs.build.steps", "no_steps", "job has no steps"}},
                 {"give the job at least one step"}},
        LintCase{"empty and blank commands",
                 OneJob(R"("steps":[{"cmd":[]},{"cmd":[" \t"]},{"cmd":[" make"]},{"cmd":["","x"]}])"),
                 {{"jobs.build.steps[0].cmd", "empty_step", "step has an empty cmd; cmd[0] is the program to exec"},
                  {"jobs.build.steps[1].cmd", "empty_step", "step has an empty cmd; cmd[0] is the program to exec"},
                  {"jobs.build.steps[3].cmd", "empty_step", "step has an empty cmd; cmd[0] is the program to exec"}},
                 {}},
        LintCase{"interpolation in command words",
                 OneJob(R"j("steps":[{"cmd":["echo","${{ github.sha }}","$(iter.name)","$HOME"]}])j"),
                 {{"jobs.build.steps[0].cmd[1]", "interpolation",
                   "${{ }} interpolation is not part of the workflow contract"},
                  {"jobs.build.steps[0].cmd[2]", "interpolation",
                   "${{ }} interpolation is not part of the workflow contract"}},
                 {"write the value literally; the contract has no expression language"}},
        LintCase{"working directory with interpolation that also climbs out",
                 OneJob(R"("workingDirectory":"../${{ x }}")"),
                 {{"jobs.build.workingDirectory", "interpolation",
                   "${{ }} interpolation is not part of the workflow contract"},
                  {"jobs.build.workingDirectory", "workdir_escape",
                   "working directory \"../${{ x }}\" escapes the workspace"}},
                 {"write the value literally; the contract has no expression language"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// This plain TEST can share the name JobFieldTest with the fixture above, because the table's
// tests are registered under the prefix Fields/ and so form a separate suite.
TEST(JobFieldTest, WorkingDirectories) {
  // Paths are judged after their dots are resolved: "a/../src" ends at "src" and passes. A leading
  // slash or a trailing one is no reason for refusal.
  for (const char* ok : {"src", "/src", "a/../src", "a/b/"}) {
    EXPECT_TRUE(Lint(OneJob(std::string(R"("workingDirectory":")") + ok + "\"")).empty()) << ok;
  }
  // The workspace root itself is refused with the same message as a path above it, so ".", "/" and
  // "./" stand beside "..". For "a/../.." the first ".." cancels "a" and the second one climbs
  // out.
  for (const char* bad : {".", "/", "..", "../x", "a/../..", "./"}) {
    EXPECT_EQ(Lint(OneJob(std::string(R"("workingDirectory":")") + bad + "\"")),
              (std::vector<Want>{{"jobs.build.workingDirectory", "workdir_escape",
                                  "working directory \"" + std::string(bad) +
                                      "\" escapes the workspace"}}))
        << bad;
  }
}

// The empty name passes, which lets a job leave its user unset. The length limit lies between 32
// and 33 characters. A digit or dash is accepted inside a name, as in "build-1", but not as its
// first character.
TEST(ValidUserTest, PortableNames) {
  for (const char* ok : {"", "root", "_svc", "build-1", "a"}) EXPECT_TRUE(ValidUser(ok)) << ok;
  EXPECT_TRUE(ValidUser(std::string(32, 'u')));
  for (const char* bad : {"Root", "1abc", "a:b", "-a", "a b"}) EXPECT_FALSE(ValidUser(bad)) << bad;
  EXPECT_FALSE(ValidUser(std::string(33, 'u')));
}

// These rows write whole documents instead of using OneJob, since a needs edge takes more than one
// job to be interesting.
class NeedsTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(NeedsTest, Refusals) { ExpectCase(GetParam()); }
// An edge runs from a job to the job it needs. A repeated need is accepted, and an unknown one is
// refused at its own index, here needs[1], without joining the graph. Cycles are reported at
// "jobs" after the rules of all jobs, so the missing steps of "b" come first. In the last row "c"
// only waits on the cycle of "a" and "b" and is left out of the message; "e" needs "c" too, but
// its cycle is d, e, f. Each message starts at the cycle's first name in byte order and closes on
// it.
INSTANTIATE_TEST_SUITE_P(
    Graph, NeedsTest,
    ::testing::Values(
        LintCase{"chain and a need listed twice",
                 R"({"jobs":{"a":{"steps":[{"cmd":["x"]}]},
                             "b":{"needs":["a","a"],"steps":[{"cmd":["x"]}]},
                             "c":{"needs":["b","a"],"steps":[{"cmd":["x"]}]}}})",
                 {},
                 {}},
        LintCase{"self need",
                 R"({"jobs":{"a":{"needs":["a"],"steps":[{"cmd":["x"]}]}}})",
                 {{"jobs", "cyclic_needs", "workflow needs graph has a cycle: \"a\" needs \"a\""}},
                 {"break the cycle in the `needs:` edges"}},
        LintCase{"missing need adds no edge",
                 R"({"jobs":{"a":{"needs":["b","zz"],"steps":[{"cmd":["x"]}]},
                             "b":{"steps":[{"cmd":["x"]}]}}})",
                 {{"jobs.a.needs[1]", "unknown_need", "job \"a\" needs \"zz\", which does not exist"}},
                 {"correct the `needs:` entry, or declare the job it names"}},
        LintCase{"two jobs needing each other give one cycle after per-job rules",
                 R"({"jobs":{"a":{"needs":["b"],"steps":[{"cmd":["x"]}]},
                             "b":{"needs":["a"],"steps":[]}}})",
                 {{"jobs.b.steps", "no_steps", "job has no steps"},
                  {"jobs", "cyclic_needs", "workflow needs graph has a cycle: \"a\" needs \"b\" needs \"a\""}},
                 {"give the job at least one step", "break the cycle in the `needs:` edges"}},
        LintCase{"each cycle is named once by its jobs, not the jobs waiting on one",
                 R"({"jobs":{"a":{"needs":["b"],"steps":[{"cmd":["x"]}]},
                             "b":{"needs":["a"],"steps":[{"cmd":["x"]}]},
                             "c":{"needs":["a"],"steps":[{"cmd":["x"]}]},
                             "d":{"needs":["e"],"steps":[{"cmd":["x"]}]},
                             "e":{"needs":["c","f"],"steps":[{"cmd":["x"]}]},
                             "f":{"needs":["d"],"steps":[{"cmd":["x"]}]}}})",
                 {{"jobs", "cyclic_needs", "workflow needs graph has a cycle: \"a\" needs \"b\" needs \"a\""},
                  {"jobs", "cyclic_needs",
                   "workflow needs graph has a cycle: \"d\" needs \"e\" needs \"f\" needs \"d\""}},
                 {"break the cycle in the `needs:` edges", "break the cycle in the `needs:` edges"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The uppercase user "X" and the empty `when` are there to give each job a refusal of a different
// kind, so that the list shows the order within a job as well as between jobs. "B" is byte 0x42
// and "a" is 0x61.
TEST(ValidateTest, JobsAreVisitedInByteOrderOfTheirNames) {
  // "B" sorts before "a" by bytes; within a job, selection rules come first,
  // then the name, the field rules and the tree inputs.
  const auto got = Lint(R"({"jobs":{
      "a-":{"when":{},"steps":[]},
      "B":{"user":"X"}}})");
  const std::vector<Want> want = {
      {"jobs.B.steps", "no_steps", "job has no steps"},
  };
  // Two refusals come from "B" and three from "a-". This has to be an ASSERT, because the lines
  // below index the list up to got[4].
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], (Want{"jobs.B.user", "user", "user \"X\" is not a portable user name"}));
  EXPECT_EQ(got[1], want[0]);
  EXPECT_EQ(got[2], (Want{"jobs.a-.when", "when", "when requires changed-path globs or an expr condition"}));
  EXPECT_EQ(got[3], (Want{"jobs.a-", "job_name", "job name \"a-\" does not fit the job-name grammar"}));
  EXPECT_EQ(got[4], (Want{"jobs.a-.steps", "no_steps", "job has no steps"}));
}

// The error text joins path and message with a colon. The feature is not part of that text, so a
// caller that needs it has to get the refusal back through As<RefusalError>(), which is why the
// pointer is asserted before it is used.
TEST(RefusalTest, IsAnErrorWithPathAndMessage) {
  const Refusal r{"jobs.x.user", "user", "user \"X\" is not a portable user name"};
  const Error err = r.AsError();
  EXPECT_EQ(err.Message(), "jobs.x.user: user \"X\" is not a portable user name");
  ASSERT_NE(err.As<RefusalError>(), nullptr);
  EXPECT_EQ(err.As<RefusalError>()->refusal().Feature, "user");
}

}  // namespace
}  // namespace zolva::workflowlint::testing
