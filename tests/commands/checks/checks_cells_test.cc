// The checks family's pure pieces: choosing one check, the status words and
// cells, the time and duration forms, --repo and --outcome, the stats cells
// and who started a Run.
#include <gtest/gtest.h>
#include <google/protobuf/util/json_util.h>

#include "checks/resolve/resolver.h"
#include "commands/checks/checks_impl.h"
#include "google/protobuf/timestamp.pb.h"

namespace zolva::commands::checks {
namespace {

// Turns JSON into a message so that tables can hold plain text. Unknown field names make the parse
// fail, which catches a mistyped fixture; the test is then marked failed but runs on with whatever
// was filled in.
template <class M>
M parse(const std::string& json) {
  M m;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &m).ok()) << json;
  return m;
}

// "test" occurs in both workflows and "lint" in one, which gives an ambiguous name and a unique
// one. The names w1 and w2 show which run was picked.
std::vector<wr::WorkflowRun> twoWorkflows() {
  return {parse<wr::WorkflowRun>(R"({"name":"w1","workflow":"build","jobs":[{"name":"test"},{"name":"lint"}]})"),
          parse<wr::WorkflowRun>(R"({"name":"w2","workflow":"e2e","jobs":[{"name":"test"}]})")};
}

TEST(FindCheck, OneCheckOrAnErrorThatSaysWhichOnes) {
  auto runs = twoWorkflows();
  struct Case {
    std::string check, workflow, want;  // want: the WorkflowRun, or the error
  } cases[] = {
      {"", "", "name a check with --check"},
      {"test", "", "check \"test\" is in workflows \"build\", \"e2e\": pass --workflow"},
      {"test", "build", "w1"},
      {"lint", "", "w1"},
      {"Lint", "", "no check \"Lint\" in the Run; its checks: build/test, build/lint, e2e/test"},
      {"lint", "e2e", "no check \"lint\" in workflow \"e2e\" in the Run; its checks: build/test, build/lint, e2e/test"},
  };
  // One column serves both results: the name of the run found, or the error text. Matching
  // respects case, so "Lint" is unknown although "lint" exists, and the error lists what could
  // have been asked for.
  for (const Case& c : cases) {
    auto got = findCheck(runs, c.check, c.workflow);
    if (got.ok())
      EXPECT_EQ(got->workflowRun.name(), c.want) << c.check;
    else
      EXPECT_EQ(got.error().Message(), c.want) << c.check;
  }
}

TEST(StatusCells, WordsAndCheckCells) {
  EXPECT_EQ(checksStatusWord("DONE", "", false), "no outcome");
  // Once a check is done its outcome decides the word, even with the cancel flag set; the flag
  // matters in the next line, where the check is still running.
  EXPECT_EQ(checksStatusWord("DONE", "DEPENDENCY_FAILED", true), "dependency_failed");
  EXPECT_EQ(checksStatusWord("RUNNING", "", true), "cancelling");
  EXPECT_EQ(checksStatusWord("PHASE_UNSPECIFIED", "", false), "unspecified");
  // A number that the enum has no name for is shown as the number.
  EXPECT_EQ(checksOutcomeName(9), "9");
  struct Case {
    checksStatusCheck check;
    std::string want;
  } cases[] = {
      {{"ci", "lint", "DONE", "FAILED", 3, true, "", ""}, "failed (exit 3) (advisory)"},
      {{"ci", "lint", "DONE", "FAILED", 0, false, "", ""}, "failed"},
      {{"ci", "lint", "DONE", "ERRORED", 1, false, "", ""}, "errored"},
      {{"ci", "lint", "DONE", "NOT_INSTANTIATED", 0, true, "ci/run:ci/lint", "not requested"},
       "Not requested \u2014 add label ci/run:ci/lint (advisory)"},
      {{"ci", "lint", "DONE", "NOT_INSTANTIATED", 0, false, "", "gated\noff"}, "not instantiated (gated off)"},
  };
  // An exit code is shown for a failed check when it is not 0, and not for an errored one. For a
  // check that was not instantiated, a label takes precedence over the reason, and a line break in
  // a reason becomes a space to keep the cell on one line.
  for (const Case& c : cases) EXPECT_EQ(checksCheckStatusText(c.check), c.want);
  // The algorithm prefix is dropped and 12 characters of the digest remain.
  EXPECT_EQ(checksCommitText("", "sha256:0123456789abcdef"), "0123456789ab");
  // The indent goes on lines with text, not on the blank one between them; colour codes and
  // trailing blank lines are removed.
  EXPECT_EQ(checksNoRunCheck({"Merge failed", "line one\n\nline\x1b[1m two\n\n"}).text("  "),
            "  Merge failed\n  line one\n\n  line two\n");
}

TEST(JobCells, StepsAttemptsAndInferredCommands) {
  auto w = parse<wr::WorkflowRun>(R"({"workflow":"ci"})");
  EXPECT_EQ(checksJobStatusText(w, parse<wr::JobRun>(R"({"name":"t","phase":"DONE","outcome":"OUTCOME_PASSED","attempts":2})")),
            "passed, attempt 2");
  // The label is built from the workflow and the template, so it reads ci/test and not ci/t after
  // the job's own name.
  EXPECT_EQ(checksJobStatusText(w, parse<wr::JobRun>(
                                       R"({"name":"t","template":"test","phase":"DONE","not_instantiated_reason":"not requested"})")),
            "Not requested \u2014 add label ci/run:ci/test");
  EXPECT_EQ(checksStepStatusText(parse<wr::StepRun>(R"({"phase":"DONE","outcome":"OUTCOME_FAILED","exit_code":2})")),
            "failed (exit 2)");
  // An exit code recorded while the step still runs is not shown.
  EXPECT_EQ(checksStepStatusText(parse<wr::StepRun>(R"({"phase":"RUNNING","exit_code":2})")), "running");
  wr::InferredCommand cmd;
  cmd.set_program(std::string(120, 'x'));
  // A long program name is kept whole, and an exit of 0 is still written out.
  EXPECT_EQ(checksInferredCommand(cmd), std::string(120, 'x') + " (exit 0)");
  cmd.set_program("make");
  cmd.set_forked(true);
  cmd.set_signal(9);
  // A signal replaces the exit code, and the fork mark goes in front of the program's name.
  EXPECT_EQ(checksInferredCommand(cmd), "a fork of make (killed by signal 9)");
  EXPECT_EQ(checksInferredCommand(wr::InferredCommand()), "(program unknown) (exit 0)");
}

TEST(TimeCells, DurationsTimesAndTimings) {
  google::protobuf::Timestamp a, b;
  a.set_seconds(1772719629);  // 2026-03-05T14:07:09Z
  // With 42.9ms here the largest case below adds up to 542.9 million nanoseconds, which stays
  // under one second as the message type requires.
  a.set_nanos(42'900'000);
  struct Case {
    int64_t seconds;
    int32_t nanos;
    std::string want;
  } cases[] = {{0, 0, "0s"}, {59, 400'000'000, "59s"}, {59, 500'000'000, "1m0s"}, {3723, 0, "1h2m3s"}, {-5, 0, "-5s"}};
  // The difference is rounded to whole seconds: 59.4 gives 59s, and 59.5 carries over into 1m0s.
  // An end before the start keeps its minus sign.
  for (const Case& c : cases) {
    b.set_seconds(a.seconds() + c.seconds);
    b.set_nanos(a.nanos() + c.nanos);
    EXPECT_EQ(checksDuration(&a, &b), c.want) << c.seconds;
  }
  // A missing start is passed as null and gives a dash instead of a duration.
  EXPECT_EQ(checksDuration(nullptr, &b), "-");
  EXPECT_EQ(checksTime(&a), "2026-03-05T14:07:09Z");
  // The milliseconds are cut, not rounded: 42.9 shows as 042.
  EXPECT_EQ(checksEventTime(&a), "14:07:09.042");
  // Timings are rounded to the millisecond, so 0.2504s reads 250ms, and phases without a value are
  // left out.
  EXPECT_EQ(checksTimings(parse<wr::JobAttempt>(R"({"timings":{"queue":"0.2504s","boot":"1.234s"},"cached":true})")),
            "queued 250ms, boot 1.234s, cached");
  EXPECT_EQ(checksTimings(parse<wr::JobAttempt>(R"({"timings":{}})")), "none recorded");
  // Kind 9 has no name and prints as its number, the colour code is taken out of the message, and
  // the attributes follow as JSON.
  EXPECT_EQ(checksEventText(parse<wr::RunEvent>(R"({"kind":9,"message":"a\u001b[1mb","attributes":{"k":"v"}})")),
            "9 ab {\"k\":\"v\"}");
  EXPECT_EQ(checksEventText(wr::RunEvent()), "UNSPECIFIED");
}

TEST(ListArguments, RepositoriesTriggersAndOutcomes) {
  // A scheme, a trailing slash, a .git ending and a missing host all lead to the same name.
  for (const char* repo : {"acme/app", "acme/app/", "acme/app.git", "https://github.com/acme/app", "github.com/acme/app.git"})
    EXPECT_EQ(checksRepository(repo), "github.com/acme/app") << repo;
  EXPECT_EQ(checksRepository("gitlab.com/group/project"), "gitlab.com/group/project");
  EXPECT_EQ(checksRepository("a/b/c"), "a/b/c");
  // The dot marks the first part as a host, so a two-part name like this gets no github.com in
  // front, unlike acme/app.
  EXPECT_EQ(checksRepository("my.host/app"), "my.host/app");
  EXPECT_TRUE(checksParseTrigger("PRESUBMIT").ok());
  EXPECT_EQ(checksParseTrigger("push").error().Message(), "--trigger \"push\": want presubmit or postsubmit");
  // Case is ignored, a dash may stand for the underscore, and the enum's own prefix is accepted
  // too.
  EXPECT_TRUE(checksParseOutcome("Dependency-Failed").ok());
  EXPECT_TRUE(checksParseOutcome("OUTCOME_FAILED").ok());
  // The first word is a state that the cells above can show, but it is refused as a filter just
  // like an unknown word.
  for (const char* bad : {"not_instantiated", "green"})
    EXPECT_EQ(checksParseOutcome(bad).error().Message(),
              std::string("--outcome \"") + bad + "\": want passed, failed, errored, dependency_failed or cancelled");
}

TEST(StatsCells, CountsPercentsAndMedians) {
  auto counts = [](int passed, int failed) {
    wr::WorkflowRunStatsCounts c;
    c.set_passed(passed);
    c.set_failed(failed);
    return c;
  };
  EXPECT_EQ(checksFailurePercent(counts(3, 1)), "25%");
  // One failure in three runs is 33.3 percent and is shown as a whole number; with no runs there
  // is nothing to divide by, so the result is a dash.
  EXPECT_EQ(checksFailurePercent(counts(2, 1)), "33%");
  EXPECT_EQ(checksFailurePercent(counts(0, 0)), "-");
  // There are eight columns parted by tabs, with a dash in place of a zero so that the counts that
  // matter stand out.
  EXPECT_EQ(checksStatsCells(counts(3, 0)), "3\t-\t-\t-\t-\t-\t-\t-");
  // Medians are rounded to a hundredth of a second: 83.456 gives 1m23.46s and 0.004 gives 0s. A
  // measured 0s differs from a missing median, which is a dash.
  EXPECT_EQ(checksMedian(83.456), "1m23.46s");
  EXPECT_EQ(checksMedian(0.004), "0s");
  EXPECT_EQ(checksMedian(0.85), "850ms");
  EXPECT_EQ(checksMedian(std::nullopt), "-");
}

TEST(Starter, WhichForgeStartedARun) {
  struct Case {
    std::string run, want;
  } cases[] = {
      {R"({"source_context":{"github":{"owner":"acme","repository":"app","pull_request":12}},"context":{}})",
       "GitHub for pull request acme/app#12"},
      {R"({"source_context":{"gitlab":{"project":"g/p","merge_request":4}}})", "GitLab for merge request g/p!4"},
      {R"({"source_context":{"ref":"refs/heads/main"},"context":{"trigger":"TRIGGER_POSTSUBMIT"}})",
       "GitHub as a postsubmit of refs/heads/main"},
      {R"({"context":{"trigger":"TRIGGER_POSTSUBMIT"}})", "GitHub as a postsubmit"},
      {R"({"context":{}})", "GitHub"},
      {R"({})", ""},
  };
  // A pull request or merge request names its forge and number, with # or ! as that forge writes
  // it. Failing that, a postsubmit is described with its ref when there is one, a bare context
  // still reads as GitHub, and an empty Run gives no text.
  for (const Case& c : cases) EXPECT_EQ(githubStarted(parse<wr::Run>(c.run)), c.want) << c.run;
}

}  // namespace
}  // namespace zolva::commands::checks
