// The checks commands that read the sandbox plane, run as a user runs them:
// the built program against the WorkflowRuns fake on a plain listener (an
// http plane carries no bearer, and the fake refuses a call that carries
// one), with the parent given as an id so no platform lookup happens.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "checks_plane_test.h"
#include "fake_workflow_runs.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A full 40-digit revision. The status text prints just its first twelve digits ("89abcdef0123")
// while the JSON rows print it whole, so a change here must also reach the shortened form spelled
// out in the expected status output.
constexpr char kSHA[] = "89abcdef0123456789abcdef0123456789abcdef";
// The URL that the argument "acme/app#12" resolves to. It is both the key the fake's first listing
// is scripted under and the pullRequest filter expected in the request, so it has to agree with
// the owner, repository and number in prRun.
constexpr char kPR[] = "https://github.com/acme/app/pull/12";

// Builds a finished presubmit Run of pull request 12. The phase is fixed to DONE, so a test that
// needs a live Run overwrites it afterwards. There is no create_time, which is why list output
// shows "-" in the CREATED column for these Runs.
json prRun(const std::string& id, const std::string& outcome) {
  return {{"name", runName(id)},
          {"phase", "DONE"},
          {"outcome", outcome},
          {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}},
          {"source_context",
           {{"repository", "github.com/acme/app"},
            {"revision", kSHA},
            {"github", {{"owner", "acme"}, {"repository", "app"}, {"pull_request", 12}}}}}};
}

// Runs the real binary in a child process and checks both ends: what it printed and exited with,
// and which requests reached the fake. Answers must be scripted before the program starts, because
// a run is over by the time run() returns.
class ChecksE2E : public ChecksPlaneTest {
 protected:
  void SetUp() override { startPlane("zolva-checks-e2e"); }

  // Starts one program and returns its exit status, stdout and stderr. Both zolva and git go
  // through here, so a commit made by git() and a later `checks status` see the same environment
  // and directory.
  ProgramResult run(const std::string& program, std::vector<std::string> args, std::map<std::string, std::string> env,
                    const std::string& cwd) {
    ProgramOptions o;
    o.path = program;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_);
    // Keeps the machine's system-wide git configuration out of the test. The identity set next is
    // needed because git refuses to commit when it can find no author.
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.env["GIT_AUTHOR_NAME"] = o.env["GIT_COMMITTER_NAME"] = "t";
    o.env["GIT_AUTHOR_EMAIL"] = o.env["GIT_COMMITTER_EMAIL"] = "t@example.test";
    // Applied last, so a variable a test passes in replaces the default of the same name.
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = cwd;
    return RunProgram(o);
  }
  // `zolva checks ARGS` against the fake.
  ProgramResult checks(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                       const std::string& word = "checks") {
    // The command word goes in front and the connection flags at the end, so callers start with
    // the subcommand: {"status", "acme/app#12"} becomes `checks status acme/app#12 --sandbox-url
    // URL --parent GROUP`. A test that needs another URL has to call run() itself.
    args.insert(args.begin(), word);
    args.insert(args.end(), {"--sandbox-url", server_->url(), "--parent", kGroup});
    // The working directory matters for `status` without a reference, which looks at the git
    // checkout it is started in.
    return run(ZOLVA_BIN, std::move(args), std::move(env), work_);
  }
  // ASSERT_EQ needs a function returning void, and when it fails it leaves just this helper: the
  // failure is recorded but the calling test body carries on.
  void git(std::vector<std::string> args) { ASSERT_EQ(run("/usr/bin/git", std::move(args), {}, work_).status, 0); }

  // A Run of the pull request with one workflow "ci" holding `jobs`.
  void scriptPullRequest(const json& run, const json& jobs) {
    // First of the three lookups that turn a pull request into its checks: this listing names the
    // Run, GetRun reads it, and a second listing under the Run's name returns the jobs. The part
    // of the key after "@" is the page token, empty for a first page.
    answer("ListWorkflowRuns", std::string(kPR) + "@",
           {{"workflow_runs",
             {{{"name", run["name"].get<std::string>() + "/workflowRuns/w1"},
               {"run", run["name"]},
               {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}}}}}});
    answer("GetRun", run["name"], run);
    json children = json::object();
    // With no jobs the reply is an empty object, so the Run has no workflow run at all, rather
    // than a workflow "ci" without checks.
    if (!jobs.empty())
      children["workflow_runs"] = {{{"name", run["name"].get<std::string>() + "/workflowRuns/w1"},
                                    {"workflow", "ci"},
                                    {"run", run["name"]},
                                    {"jobs", jobs}}};
    answer("ListWorkflowRuns", run["name"].get<std::string>() + "@", children);
  }
  // Returns the requests of one method in the order they arrived, parsed from JSON. Member names
  // are camelCase here ("pageSize") although the scripted answers use snake_case. The list covers
  // every program run since the fake was last started, so a test that runs the program twice sees
  // both. Reading it also checks that no request carried a bearer.
  std::vector<json> sent(const std::string& method) const {
    std::vector<json> out;
    for (const auto& r : fake_->Requests(method)) {
      EXPECT_EQ(r.authorization, "") << method << " carried a bearer over plain text";
      out.push_back(json::parse(r.request_json));
    }
    return out;
  }

};

// One passing check and one failing check that is advisory. The failing one is there to show that
// a check's own result does not decide the exit status.
const json kJobs = json::array({{{"name", "build"}, {"phase", "DONE"}, {"outcome", "OUTCOME_PASSED"}},
                                {{"name", "lint"},
                                 {"phase", "DONE"},
                                 {"outcome", "OUTCOME_FAILED"},
                                 {"exit_code", 3},
                                 {"advisory", true}}});

// The check "lint" failed with exit 3, yet the command exits 0, because the exit status follows
// the Run's outcome, which is passed.
TEST_F(ChecksE2E, StatusOfAPullRequestExitsOnTheRunsFoldAlone) {
  scriptPullRequest(prRun("r1", "OUTCOME_PASSED"), kJobs);
  // Uses the word "ci" in place of "checks", which must reach the same command.
  auto r = checks({"status", "acme/app#12"}, {}, "ci");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Run:     " + runName("r1") +
                       "\n"
                       "Commit:  github.com/acme/app@89abcdef0123\n"
                       "PR:      https://github.com/acme/app/pull/12\n"
                       "Trigger: presubmit\n"
                       "Status:  passed\n"
                       "\n"
                       "WORKFLOW  CHECK  STATUS\n"
                       "ci        build  passed\n"
                       "ci        lint   failed (exit 3) (advisory)\n");
  auto listed = sent("ListWorkflowRuns");
  // Two listings with different filters: the first searches the parent for the pull request, ten
  // to a page, and the second lists the workflow runs below the Run it found.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["parent"], kParent);
  EXPECT_EQ(listed[0]["pullRequest"], kPR);
  EXPECT_EQ(listed[0]["pageSize"], 10);
  EXPECT_EQ(listed[1]["parent"], runName("r1"));
  ASSERT_EQ(sent("GetRun").size(), 1u);
}

// Pins the three exit statuses scripts can rely on: 1 for a Run that failed, 2 when the platform
// has no Run for the pull request, and 0 for a passed Run even if it has no checks.
TEST_F(ChecksE2E, StatusExitStatuses) {
  // A null `run` stands for a pull request the platform made no Run for. `status` is the expected
  // exit status and `want` a piece of the expected stdout.
  struct Case {
    std::string name;
    json run;
    json jobs;
    std::vector<std::string> args;
    int status;
    std::string want;
  } cases[] = {
      {"failed", prRun("r2", "OUTCOME_FAILED"), kJobs, {"status", "acme/app#12"}, 1, "Status:  failed\n"},
      {"no platform Run", json(), json(), {"status", "acme/app#12"}, 2,
       "Status:  no platform verdict for https://github.com/acme/app/pull/12: the platform created no Run for it\n"},
      {"no checks as json", prRun("r3", "OUTCOME_PASSED"), json::array(), {"status", "acme/app#12", "-o", "json"}, 0,
       "\"checks\":[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases use the same pull request key, and several answers under one key are served in
    // order, so the restart has to come before the case scripts its own.
    restart();
    // An empty listing is how the plane says there is no Run. No GetRun answer is scripted, as
    // there is no name to ask for.
    if (c.run.is_null())
      answer("ListWorkflowRuns", std::string(kPR) + "@", json::object());
    else
      scriptPullRequest(c.run, c.jobs);
    auto r = checks(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
    // Holds for the failing cases too: a verdict, even a bad or missing one, is the command's
    // answer and belongs on stdout, not stderr.
    EXPECT_EQ(r.err, "");
  }
}

// Covers `status` with no reference or with a Run id prefix. Both go through ListRuns, but the
// first filters by revision and the second searches the parent's Runs.
TEST_F(ChecksE2E, StatusOfACheckoutAsksForItsHead) {
  git({"init", "-q"});
  // A freshly initialised repository has no HEAD commit, so there is no revision to ask about. The
  // command must fail on its own, before any ListRuns call.
  auto empty = checks({"status"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find(". has no commits"), std::string::npos) << empty.err;
  EXPECT_TRUE(fake_->Requests("ListRuns").empty());

  // --allow-empty gives the checkout a HEAD without having to add a file.
  git({"commit", "-qm", "init", "--allow-empty"});
  auto head = run("/usr/bin/git", {"rev-parse", "HEAD"}, {}, work_);
  // rev-parse ends its output with a newline. Taking 40 characters keeps the SHA-1 digits and
  // drops it, so the value can be used as a key and compared with the request.
  std::string sha = head.out.substr(0, 40);
  json r = prRun("r4", "OUTCOME_PASSED");
  r["source_context"]["revision"] = sha;
  // Here the key begins with the revision, since that is the filter the request carries. The
  // prefix lookup further down has no such filter, and its key begins with the parent.
  answer("ListRuns", sha + "@", {{"runs", {r}}});
  // A Run with no workflow runs yet still prints a status. The exit is 0 because the Run itself
  // passed, not because any check did.
  answer("ListWorkflowRuns", runName("r4") + "@", json::object());
  auto got = checks({"status"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("No checks resolved yet."), std::string::npos) << got.out;
  auto listed = sent("ListRuns");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["revision"], sha);
  EXPECT_EQ(listed[0]["pageSize"], 100);

  // Both ids start with "0f", so the prefix names no single Run. The command must fail and list
  // the candidates rather than pick one.
  answer("ListRuns", kParent + "@", {{"runs", {{{"name", runName("0fa1")}}, {{"name", runName("0fb2")}}}}});
  auto ambiguous = checks({"status", "0f"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_NE(ambiguous.err.find("the Run id prefix \"0f\" is ambiguous: 0fa1, 0fb2"), std::string::npos)
      << ambiguous.err;
}

// Follows `list` through its filters: a bad outcome is refused without a request, repository and
// ref are sent to the plane in full form, and the outcome is matched by the program over a bounded
// number of Runs.
TEST_F(ChecksE2E, ListFiltersOnTheServerAndBoundsTheOutcomeScan) {
  // "not_instantiated" is an outcome a check can have, but not one this flag accepts. The empty
  // request list below shows that the value is checked before the plane is asked.
  auto refused = checks({"list", "--outcome", "not_instantiated"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--outcome \"not_instantiated\": want passed, failed, errored, dependency_failed or "
                             "cancelled"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(fake_->Requests("ListRuns").empty());

  // Six pages of 100 passed Runs; a seventh is never asked for.
  for (int page = 0; page < 6; ++page) {
    json runs = json::array();
    for (int i = 0; i < 100; ++i) {
      json r = prRun("r" + std::to_string(page * 100 + i), "OUTCOME_PASSED");
      runs.push_back(r);
    }
    // Chains the pages by token. Page 0 answers the empty token and names "p1", page 1 answers
    // "p1" and names "p2", and so on. Each page names a successor, so the plane itself gives no
    // reason to stop.
    answer("ListRuns", kParent + "@" + (page == 0 ? "" : "p" + std::to_string(page)),
           {{"runs", runs}, {"next_page_token", "p" + std::to_string(page + 1)}});
  }
  // Uses short forms on purpose: "acme/app.git" must be sent as "github.com/acme/app" and "main"
  // as "refs/heads/main". No scripted Run failed, so the scan runs up to its bound.
  auto failed = checks({"list", "--repo", "acme/app.git", "--ref", "main", "--outcome", "failed"});
  // Finding nothing is not an error. The exit is 0, stdout stays empty for scripts, and both
  // messages go to stderr.
  EXPECT_EQ(failed.status, 0) << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Only the 500 newest Runs were searched for the outcome.\nNo Runs in " + kParent + " match.\n");
  auto listed = sent("ListRuns");
  // Five pages of 100 Runs make the 500 named in the message. The page under "p5" is scripted too,
  // so a scan that went too far would get a normal reply and show up here as a sixth request.
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0]["repository"], "github.com/acme/app");
  EXPECT_EQ(listed[0]["ref"], "refs/heads/main");
  EXPECT_EQ(listed[4]["pageToken"], "p4");

  // Reads the first page again, which the fake still serves. A limit of 2 gives three lines: the
  // heading, r0 and r1.
  auto two = checks({"list", "--limit", "2"});
  EXPECT_EQ(two.status, 0) << two.err;
  auto rows = Lines(two.out);
  ASSERT_EQ(rows.size(), 3u) << two.out;
  // rfind with position 0 can match only at the very start of the string, so this is a starts-with
  // test and the rest of the row is left open.
  EXPECT_EQ(rows[0].rfind("RUN  CREATED  REPOSITORY", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("r0   -        github.com/acme/app", 0), 0u) << rows[1];

  // As JSON each row keeps its member order and leaves out the empty cells.
  auto one = checks({"list", "--limit", "1", "-o", "json"});
  EXPECT_EQ(one.status, 0) << one.err;
  // The Run has no creation time, so there is no member for it at all, instead of an empty one.
  // The outcome loses its "OUTCOME_" prefix and the trigger becomes lower case, while the phase is
  // printed as sent. Comparing raw text, not parsed JSON, is what pins the member order.
  EXPECT_EQ(one.out, "[{\"run\":\"" + runName("r0") + "\",\"repository\":\"github.com/acme/app\",\"revision\":\"" +
                         kSHA + "\",\"pull_request\":\"" + kPR +
                         "\",\"trigger\":\"presubmit\",\"phase\":\"DONE\",\"outcome\":\"PASSED\"}]\n");
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so a
// missing golden shows up as a failed comparison with the full output in the message.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares the complete `describe` text with a stored file, so a deliberate change of layout needs
// the golden regenerated. The scripted answers are chosen so that a mixed-up field is visible
// there.
TEST_F(ChecksE2E, DescribeWithStepsAndEventsMatchesItsGolden) {
  const std::string name = runName("0f3a");
  const std::string wr = name + "/workflowRuns/w1";
  std::string program = std::string(119, 'x') + "\xc3\xa9";  // 121 bytes, the last character split at 120
  // The three revisions each repeat one digit: 1 for the pull request's head, 2 for the base and 3
  // for the Run's own revision. Swapping two of them in the program would show at once in the
  // golden.
  answer("GetRun", name,
         {{"name", name},
          {"phase", "DONE"},
          {"outcome", "OUTCOME_FAILED"},
          {"create_time", "2026-03-05T14:07:09Z"},
          {"end_time", "2026-03-05T14:09:12Z"},
          {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}},
          {"github_head_revision", "1111111111111111111111111111111111111111"},
          {"github_merge_tree", "tree"},
          {"deferred_weakenings",
           {{{"check", "lint"}, {"key", "when"}}, {{"check", "e2e"}, {"key", "advisory"}}, {{"check", "docs"}, {"key", "When"}}}},
          {"source_context",
           {{"repository", "github.com/acme/app"},
            {"ref", "refs/pull/12/merge"},
            {"revision", "3333333333333333333333333333333333333333"},
            {"base_revision", "2222222222222222222222222222222222222222"},
            {"github", {{"owner", "acme"}, {"repository", "app"}, {"pull_request", 12}}}}}});
  // Times are picked to give distinct durations: checkout takes 1 second and "go test" 100
  // seconds, from 14:07:21 to 14:09:01. Equal values could hide one step's time being printed for
  // another.
  json steps = {{{"name", "checkout"},
                 {"phase", "DONE"},
                 {"outcome", "OUTCOME_PASSED"},
                 {"started", "2026-03-05T14:07:20Z"},
                 {"completed", "2026-03-05T14:07:21Z"}},
                {{"name", "go test"},
                 {"phase", "DONE"},
                 {"outcome", "OUTCOME_FAILED"},
                 {"exit_code", 2},
                 {"started", "2026-03-05T14:07:21Z"},
                 {"completed", "2026-03-05T14:09:01Z"},
                 {"inferred_failing_command", {{"program", program}, {"exit_code", 2}}}}};
  // One workflow with two kinds of check: "test" ran twice and failed with steps, while "lint" was
  // never started and has a reason in place of times.
  answer("ListWorkflowRuns", name + "@",
         {{"workflow_runs",
           {{{"name", wr},
             {"workflow", "ci"},
             {"run", name},
             {"phase", "DONE"},
             {"outcome", "OUTCOME_FAILED"},
             {"start_time", "2026-03-05T14:07:10Z"},
             {"end_time", "2026-03-05T14:09:10Z"},
             {"jobs",
              {{{"name", "test"},
                {"phase", "DONE"},
                {"outcome", "OUTCOME_FAILED"},
                {"exit_code", 2},
                {"attempts", 2},
                {"started", "2026-03-05T14:07:15Z"},
                {"completed", "2026-03-05T14:09:05Z"},
                {"steps", steps}},
               {{"name", "lint"},
                {"template", "lint"},
                {"phase", "DONE"},
                {"outcome", "OUTCOME_NOT_INSTANTIATED"},
                {"not_instantiated_reason", "not requested"}}}}}}}});
  // Durations travel as decimal seconds with an "s", the JSON form of a protobuf Duration. The
  // same object goes on both streams of the attempt.
  json execution = {{"timings", {{"queue", "0.250s"}, {"boot", "1.234s"}, {"steps", "100s"}}}};
  // The empty key is the first cursor. Two streams belong to the same attempt of "test", and the
  // third names no workflow run or job. The third holds the earliest event although it comes last,
  // and its message contains a terminal escape, so the golden also fixes how order, grouping and
  // control characters are handled.
  answer("ReadRunEvents", "",
         {{"streams",
           {{{"workflow_run", wr},
             {"job", "test"},
             {"attempt", 2},
             {"execution", execution},
             {"events", {{{"occurred_at", "2026-03-05T14:07:20.042Z"}, {"kind", "STARTED"}, {"message", "provision"}}}}},
            {{"workflow_run", wr},
             {"job", "test"},
             {"attempt", 2},
             {"execution", execution},
             {"events",
              {{{"occurred_at", "2026-03-05T14:09:01.5Z"}, {"kind", "FINISHED"}, {"attributes", {{"exit", 2}}}}}}},
            {{"events", {{{"occurred_at", "2026-03-05T14:07:09Z"}, {"kind", "PROGRESS"}, {"message", "queued\x1b[1m"}}}}}}},
          {"caught_up", true}});
  auto r = checks({"describe", "0f3a", "--steps", "--events"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string golden = std::string(ZOLVA_SOURCE_DIR) + "/tests/commands/checks/testdata/describe_steps_events.golden";
  // With the variable set, the program's output replaces the golden first and the comparison then
  // reads back what was just written, so an updating run proves nothing about the text. The
  // temporary stream is destroyed at the end of the statement, which flushes the file before it is
  // read.
  if (std::getenv("ZOLVA_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << r.out;
  EXPECT_EQ(r.out, readFile(golden));
  auto events = sent("ReadRunEvents");
  // The reply says caught_up and names no next cursor, so one request must be enough.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], name);
  EXPECT_EQ(events[0]["pageSize"], 1000);
}

// Two commands read events through different methods, and both must notice a plane that sends them
// round in circles. Without that check they would keep asking and the test would not end.
TEST_F(ChecksE2E, EventReadersStopAPlaneWhoseCursorCycles) {
  const std::string name = runName("r5");
  const std::string wr = name + "/workflowRuns/w1";
  answer("GetRun", name, {{"name", name}, {"phase", "RUNNING"}});
  answer("ListWorkflowRuns", name + "@", {{"workflow_runs", {{{"name", wr}, {"workflow", "ci"}, {"jobs", {{{"name", "test"}}}}}}}});
  // The cursors run "", c1, c2 and then c1 again. Each reply differs from the cursor just used, so
  // comparing with the previous one would not catch it; the reader has to remember cursors it has
  // already followed.
  answer("ReadRunEvents", "", {{"next_cursor", "c1"}});
  answer("ReadRunEvents", "c1", {{"next_cursor", "c2"}});
  answer("ReadRunEvents", "c2", {{"next_cursor", "c1"}});
  // The same cycle for one check's events, but these pages do carry events, so having received
  // something new is no proof of progress either.
  answer("ReadJobEvents", "", {{"next_cursor", "j1"}, {"events", {{{"kind", "STARTED"}}}}});
  answer("ReadJobEvents", "j1", {{"next_cursor", "j2"}, {"events", {{{"kind", "PROGRESS"}}}}});
  answer("ReadJobEvents", "j2", {{"next_cursor", "j1"}, {"events", {{{"kind", "PROGRESS"}}}}});
  auto describe = checks({"describe", "r5", "--events"});
  EXPECT_EQ(describe.status, 1);
  EXPECT_NE(describe.err.find("reading " + name + "'s events: the history cursor did not advance"), std::string::npos)
      << describe.err;
  auto events = checks({"events", "r5", "--check", "test"});
  EXPECT_EQ(events.status, 1);
  EXPECT_NE(events.err.find("reading the events of check \"test\": the cursor came back to \"j1\""), std::string::npos)
      << events.err;
  // Three requests each, for "", the first cursor and the second. The third reply names a cursor
  // already used, and the reader stops there without a fourth.
  EXPECT_EQ(fake_->Requests("ReadRunEvents").size(), 3u);
  EXPECT_EQ(fake_->Requests("ReadJobEvents").size(), 3u);
  // The job pages held three events, yet nothing reaches stdout: a history that cannot be read to
  // its end is reported as an error, not printed in part.
  EXPECT_EQ(describe.out + events.out, "");
}

// Cancelling a Run that belongs to a pull request also changes what its forge shows, so the
// command asks for --force first.
TEST_F(ChecksE2E, CancelLeavesAForgesRunAloneWithoutForce) {
  // A live Run has no outcome yet, so the outcome is the unspecified value and the phase is moved
  // from DONE to RUNNING.
  json r = prRun("r6", "OUTCOME_UNSPECIFIED");
  r["phase"] = "RUNNING";
  answer("GetRun", runName("r6"), r);
  answer("CancelRun", runName("r6"), r);
  auto refused = checks({"cancel", "r6"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(runName("r6") + " was started by GitHub for pull request acme/app#12: cancelling it "
                                              "reports its checks there as cancelled"),
            std::string::npos)
      << refused.err;
  // The refusal needs GetRun, which tells who started the Run, but it has to come before
  // CancelRun. An error printed after the request was sent would be too late.
  EXPECT_TRUE(fake_->Requests("CancelRun").empty());
  auto forced = checks({"cancel", "r6", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "Cancellation requested for " + runName("r6") +
                            "; its workflows still queued or running stop as the plane reaches them.\n");
  ASSERT_EQ(sent("CancelRun").size(), 1u);
  EXPECT_EQ(sent("CancelRun")[0]["name"], runName("r6"));

  // A pull request can have several Runs over time, so `cancel` takes only a Run's name, id or id
  // prefix, unlike `status` and `logs`, which accept this same argument.
  auto notARun = checks({"cancel", "acme/app#12"});
  EXPECT_NE(notARun.err.find("\"acme/app#12\" is not a Run: name one by its resource name, its id, or a prefix of its id"),
            std::string::npos);
}

// The paging counterpart of the cursor test: a server that hands back the token it was just given
// must end the listing with an error.
TEST_F(ChecksE2E, AttemptsFailsOnARepeatedPageTokenInsteadOfLooping) {
  const std::string name = runName("r7");
  const std::string wr = name + "/workflowRuns/w1";
  answer("GetRun", name, {{"name", name}, {"phase", "DONE"}});
  answer("ListWorkflowRuns", name + "@", {{"workflow_runs", {{{"name", wr}, {"workflow", "ci"}, {"jobs", {{{"name", "test"}}}}}}}});
  // The first page leads to t1, and the page at t1 names t1 again. The keys are the check's name,
  // "@" and the page token.
  answer("ListJobAttempts", "test@", {{"attempts", {{{"number", 1}}}}, {"next_page_token", "t1"}});
  answer("ListJobAttempts", "test@t1", {{"attempts", {{{"number", 2}}}}, {"next_page_token", "t1"}});
  auto r = checks({"attempts", "r7", "--check", "test"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("listing the attempts of check \"test\": listing \"job attempts\": server repeated page token "
                       "\"t1\""),
            std::string::npos)
      << r.err;
  // Attempt 1 had already arrived with the first page, but an incomplete listing is not printed.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fake_->Requests("ListJobAttempts").size(), 2u);

  // The reference is malformed as well, but the message is about the absent --check, so that is
  // looked at first.
  auto noCheck = checks({"attempts", "not/a#ref"});
  EXPECT_NE(noCheck.err.find("name a check with --check"), std::string::npos) << noCheck.err;
}

// Checks both sides of the limit: 2001 is refused without a request and 2000 is passed on
// unchanged.
TEST_F(ChecksE2E, StatsPrintsThePlanesCounts) {
  auto refused = checks({"stats", "--limit", "2001"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--limit 2001: must be between 1 and 2000"), std::string::npos) << refused.err;
  EXPECT_TRUE(fake_->Requests("GetWorkflowRunStats").empty());

  // Used for the repository and for its one check alike. One failure in four gives the 25% of the
  // last row, and the median of 83.456s is printed as 1m23.46s: one minute, and 23.456 seconds
  // rounded to two places.
  json counts = {{"total", 4}, {"passed", 3}, {"failed", 1}};
  answer("GetWorkflowRunStats", "",
         {{"runs", 4},
          {"repositories",
           {{{"name", "github.com/acme/app"},
             {"counts", counts},
             {"configs", 1},
             {"checks", {{{"name", "test"}, {"counts", counts}, {"median_duration", "83.456s"}}}}}}}});
  auto r = checks({"stats", "--limit", "2000"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "4 runs in " + kParent + ", newest first");
  // Fixes the column widths as well as the values. Counts the reply leaves out are shown as "-"
  // rather than 0, and the closing 1 is the number of configs.
  EXPECT_EQ(lines[3], "github.com/acme/app  4     3       1       -        -                  -                 -          "
                      "-     -        1")
      << r.out;
  EXPECT_NE(lines.back().find("  25%    1m23.46s"), std::string::npos) << r.out;
  EXPECT_EQ(sent("GetWorkflowRunStats")[0]["limit"], 2000);
}

// A token taken from the environment may go only to the sandbox plane's own hosts. For another
// https host the command must stop and ask for --token, which the user gives with that host in
// mind.
TEST_F(ChecksE2E, AnUnknownHttpsHostGetsNoTokenButOneNamedForIt) {
  for (std::string word : {"status", "list"}) {
    // Goes to run() directly, since checks() would append the fake's plain http URL, and this
    // refusal concerns https.
    std::vector<std::string> args = {"checks", word, "--sandbox-url", "https://127.0.0.1:1", "--parent", kGroup};
    auto r = run(ZOLVA_BIN, args, {{"ZOLVA_AUTH_TOKEN", "env-token"}}, work_);
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_NE(r.err.find("refusing to send your Zolvane token to 127.0.0.1:1, which is not a host of the sandbox "
                         "plane; pass --token with a token meant for it"),
              std::string::npos)
        << word << ": " << r.err;
  }
}

// ---- logs, failures and trace ----------------------------------------------

const std::string kW1 = runName("r1") + "/workflowRuns/w1";

// Builds a finished, failed check that has a log. The log_digest is what marks it so: a check
// without one is skipped when the logs of a whole Run are printed. `attempt` becomes the current
// attempt, which is the number the program then asks the log for.
json checkWithLog(const std::string& name, int attempt, json extra = json::object()) {
  json j = {{"name", name},
            {"phase", "DONE"},
            {"outcome", "OUTCOME_FAILED"},
            {"log_digest", "sha256:log"},
            {"current_attempt", {{"number", attempt}}}};
  // Runs after the defaults, so `extra` can replace them as well as add to them; {"phase",
  // "RUNNING"} turns the check into a live one.
  for (auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

// The lines of `text` that begin with `prefix`, in order.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Asks for three lines when the last one alone is larger than the 16384 bytes an excerpt may hold,
// and checks that the output says exactly what was left out.
TEST_F(ChecksE2E, LogsTailOfALongLastLineIsOneCutExcerptWithItsNotes) {
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array({checkWithLog("test", 1)}));
  // The three short lines take 4 + 4 + 6 = 14 bytes, so the long line starts at byte 14. A key
  // without "#" and a number serves the log whatever the attempt.
  fake_->ServeLog("test", {{"one\ntwo\nthree\n" + std::string(20000, 'z') + "\n"}});
  auto r = checks({"logs", "acme/app#12", "--check", "test", "--tail", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The excerpt starts at 14 and ends at 14 + 16384 = 16398, inside the long line. Of the last
  // three lines only that one is shown, which leaves "two" and "three" as the 2 that did not fit.
  EXPECT_EQ(r.out, "--- bytes 14-16398, the log's last lines ---\n" + std::string(16384, 'z') +
                       "\n(cut at byte 16398)\n"
                       "note: showing the last 1 of 4 lines, from byte 14\n"
                       "note: 2 more of the last 3 lines did not fit in 16384 bytes\n"
                       "note: the excerpt from byte 14 was cut at byte 16398 to fit; read on from there as a window\n");
  for (const json& req : sent("GetJobLog")) {
    EXPECT_EQ(req["name"], kW1);
    EXPECT_EQ(req["attempt"], 1);
    // A wait is for following a live log. A plain read must not ask the plane to hold the reply
    // back.
    EXPECT_FALSE(req.contains("waitSeconds"));
  }

  auto j = checks({"logs", "acme/app#12", "--check", "test", "--tail", "3", "-o", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  // In JSON mode the excerpt and the closing summary are separate objects, one to a line. The
  // summary carries the same three notes that the text output ends with.
  auto lines = linesWith(j.out, "{");
  ASSERT_EQ(lines.size(), 2u) << j.out;
  EXPECT_EQ(json::parse(lines[0])["type"], "excerpt");
  EXPECT_EQ(json::parse(lines[0])["offset"], 14);
  json summary = json::parse(lines[1]);
  EXPECT_EQ(summary["type"], "summary");
  EXPECT_EQ(summary["shown"], 1);
  EXPECT_EQ(summary["total"], 4);
  EXPECT_EQ(summary["notes"].size(), 3u);
}

// A plane without the annotations method must not make --errors useless: the command says so in
// its first note, shows the log's tail and still exits 0.
TEST_F(ChecksE2E, LogsErrorsFallBackWhenThePlaneHasNoAnnotations) {
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array({checkWithLog("test", 1)}));
  fake_->ServeLog("test", {{"a\nb\n"}});
  // UNIMPLEMENTED is the gRPC status for a method the server does not have. The key is the check's
  // name and its attempt, joined by "#".
  fake_->Fail("GetJobLogAnnotations", "test#1", grpc::StatusCode::UNIMPLEMENTED, "not here");
  auto r = checks({"logs", "acme/app#12", "--check", "test", "--errors"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto notes = linesWith(r.out, "note: ");
  ASSERT_FALSE(notes.empty()) << r.out;
  EXPECT_EQ(notes[0], "note: this control plane names no error lines in logs; showing the log's last lines instead");
  EXPECT_NE(r.out.find("--- bytes 0-4, the log's last lines ---\na\nb\n"), std::string::npos) << r.out;
}

TEST_F(ChecksE2E, LogsRefusesViewFlagsThatMakeNoSenseBeforeConnecting) {
  // Each pair holds the flags and a part of the message they must produce. An explicit "--offset
  // 0" counts as given although it equals the default start. For the unfinished pattern "(" just
  // the prefix is compared, since the text after it describes the pattern error.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--check", "t", "--errors", "--tail", "3"}, "--errors, --grep and --tail are mutually exclusive"},
      {{"--check", "t", "--tail", "3", "--offset", "0"},
       "--tail reads the end of the log; it takes no --offset or --limit-bytes"},
      {{"--check", "t", "--grep", "x", "--limit-bytes", "5"},
       "--limit-bytes reads a byte window; --errors and --grep take only --offset, where they start"},
      {{"--check", "t", "--tail", "3", "-C", "2"}, "--context and --max need --errors or --grep"},
      {{"--check", "t", "--offset", "5", "--follow"},
       "--follow reads the whole log; it cannot be combined with --offset"},
      {{"--limit-bytes", "5"}, "--offset needs --check"},
      {{"-o", "json"}, "-o json needs one of --errors, --grep, --tail, --offset or --limit-bytes"},
      {{"--check", "t", "--errors", "--max", "-1"},
       "--tail, --offset, --limit-bytes, --context and --max must not be negative"},
      {{"--check", "t", "--tail", "0"}, "--tail must be at least one line"},
      {{"--check", "t", "--limit-bytes", "0"}, "--limit-bytes must be at least one byte"},
      {{"--check", "t", "--grep", "("}, "--grep: "},
      {{"--attempt", "1"}, "--attempt needs --check"},
      {{"--check", "t", "--attempt", "0"}, "--attempt must be positive"},
  };
  for (const auto& [args, want] : cases) {
    std::vector<std::string> full = {"logs", "acme/app#12"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = checks(full);
    EXPECT_EQ(r.status, 1) << want;
    EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
  }
  // Finding the Run would start with this listing, so its absence after all the cases shows that
  // flags are checked before the reference is looked up.
  EXPECT_TRUE(fake_->Requests("ListWorkflowRuns").empty());
}

// When a check is retried while its log is being followed, the reader has to switch to the new
// attempt and start at its beginning, not at the offset it had reached in the old log.
TEST_F(ChecksE2E, LogsFollowsARetryIntoItsNewAttemptFromByteZero) {
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array({checkWithLog("test", 1, {{"phase", "RUNNING"}})}));
  // The first attempt's log ends without a newline. The expected output has one before the "===
  // attempt 2 ===" line, so the program must add it to keep the heading on a line of its own.
  fake_->ServeLog("test#1", {{"one"}});
  fake_->ServeLog("test#2", {{"two\n"}});
  json retried = {{"name", kW1}, {"workflow", "ci"}, {"phase", "RUNNING"},
                  {"jobs", {checkWithLog("test", 2, {{"phase", "RUNNING"}})}}};
  // Two replies under one key, served in order. The first shows attempt 2 running, which sends the
  // reader to the new log; the second shows the check and its workflow run finished.
  answer("GetWorkflowRun", kW1, retried);
  retried["phase"] = "DONE";
  retried["jobs"][0]["phase"] = "DONE";
  answer("GetWorkflowRun", kW1, retried);
  auto r = checks({"logs", "acme/app#12", "--check", "test", "--follow"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "one\n=== attempt 2 ===\ntwo\n");
  auto logs = sent("GetJobLog");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1]["attempt"], 2);
  // Carrying over the offset 3 from "one" would skip "two" in the new log. Offset zero is left out
  // of the request, so an absent member is the proof of a fresh start.
  EXPECT_FALSE(logs[1].contains("offset"));
  EXPECT_EQ(logs[1]["waitSeconds"], 20);
}

// A live log with nothing new must not be asked for again at once, or following a quiet check
// would flood the plane.
TEST_F(ChecksE2E, LogsFollowWaitsThePollAfterAnEmptyLivePage) {
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array({checkWithLog("slow", 1, {{"phase", "RUNNING"}})}));
  // Here the key is the offset asked for. The first page holds two bytes and moves on to 2; the
  // next three replies are all for offset 2, two of them empty and live and the last one ended.
  answer("GetJobLog", "0", {{"content", "YQo="}, {"next_offset", 2}, {"live", true}});
  answer("GetJobLog", "2", {{"next_offset", 2}, {"live", true}});
  answer("GetJobLog", "2", {{"next_offset", 2}, {"live", true}});
  answer("GetJobLog", "2", {{"next_offset", 2}, {"ended", true}});
  answer("GetWorkflowRun", kW1, {{"name", kW1}, {"phase", "DONE"}, {"jobs", {checkWithLog("slow", 1)}}});
  auto r = checks({"logs", "acme/app#12", "--check", "slow", "--follow"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\n");
  auto calls = fake_->Requests("GetJobLog");
  ASSERT_EQ(calls.size(), 4u);
  // The calls after the two empty pages waited the poll; none came sooner.
  for (size_t i : {2u, 3u})
    EXPECT_GE(calls[i].at - calls[i - 1].at, std::chrono::milliseconds(1900)) << "call " << i;
}

// A plane whose next offset stands still or goes back while it hands out
// bytes: the copy stops at that page with the offsets error, at once,
// instead of asking for (and printing) the same bytes for ever.
TEST_F(ChecksE2E, LogsStopAtAPageWhoseOffsetsDoNotMoveOn) {
  // Both checks sit in one Run, and each case picks its own with --check. "stuck" hands out two
  // bytes and stays at 0; "back" moves properly to 4 and then returns to 2.
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array({checkWithLog("stuck", 1), checkWithLog("back", 1)}));
  answer("GetJobLog", "stuck@0", {{"content", "YWI="}, {"next_offset", 0}});                   // "ab"
  answer("GetJobLog", "back@0", {{"content", "YWJjZA=="}, {"next_offset", 4}});                // "abcd"
  answer("GetJobLog", "back@4", {{"content", "ZWY="}, {"next_offset", 2}});                    // "ef"
  // `out` is what may be printed before the error. The page with the bad offset is not printed
  // itself: "back" shows "abcd" from its good first page, but not the two bytes of the second.
  struct Case {
    std::vector<std::string> args;
    std::string check, out;
    size_t calls;
    std::vector<int64_t> offsets;  // asked for, in order
  } cases[] = {
      {{}, "stuck", "", 1, {0}},
      {{"--follow"}, "stuck", "", 1, {0}},
      {{}, "back", "abcd", 2, {0, 4}},
  };
  // An int64 travels as a JSON string, and a zero not at all.
  auto offsetOf = [](const json& req) -> int64_t {
    if (!req.contains("offset")) return 0;
    return req["offset"].is_string() ? std::stoll(req["offset"].get<std::string>()) : req["offset"].get<int64_t>();
  };
  // The fake's request list grows across the cases, so this remembers where the current case
  // begins and the counts and offsets are taken from there on.
  size_t before = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"logs", "acme/app#12", "--check", c.check};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // "At once": the call count and the offsets asked for below, not a clock.
    auto r = checks(args);
    EXPECT_EQ(r.status, 1) << c.check;
    EXPECT_NE(r.err.find("reading the log of check \"" + c.check + "\": the log's bytes do not match their offsets"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, c.out) << c.check;
    const size_t calls = fake_->Requests("GetJobLog").size();
    EXPECT_EQ(calls - before, c.calls) << c.check;
    const std::vector<json> asked = sent("GetJobLog");
    std::vector<int64_t> offsets;
    for (size_t i = before; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i]["job"], c.check) << i;
      offsets.push_back(offsetOf(asked[i]));
    }
    EXPECT_EQ(offsets, c.offsets) << c.check;
    before = calls;
  }
}

// A failed step with the given failure record, from which the `failures` command takes its quotes.
json failingStep(json failure) {
  return {{"name", "test"},
          {"phase", "DONE"},
          {"outcome", "OUTCOME_FAILED"},
          {"exit_code", 1},
          {"argv", {"go", "test", "./..."}},
          {"failure", failure}};
}

// The header and the line counting omitted checks must always fit, so a smaller budget is an error
// that names the size needed. The two strings repeat the program's wording to compute that size;
// rewording either there means changing it here.
TEST_F(ChecksE2E, FailuresRefusesABudgetTooSmallForItsHeader) {
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array({checkWithLog("test", 1)}));
  auto r = checks({"failures", "acme/app#12", "--budget", "50"});
  EXPECT_EQ(r.status, 1);
  const std::string header = "Run: " + runName("r1") + "\nStatus: failed; 1 failed, 0 passed, 0 did not run\n";
  const std::string omit = "\n1 more failed checks left out to fit --budget 50 (read one with --check NAME)\n";
  EXPECT_NE(r.err.find("--budget 50 cannot hold this answer: its header and the count of its failed checks take " +
                       std::to_string(header.size() + omit.size()) + " bytes"),
            std::string::npos)
      << r.err;
  // The budget is judged from the header alone, before any log bytes are fetched.
  EXPECT_TRUE(fake_->Requests("GetJobLog").empty());
}

// Gives a record with more items than the answer quotes and checks that quoted and omitted items
// add up, in JSON and in text, and that the reported size is the real one.
TEST_F(ChecksE2E, FailuresQuotesWhatFitsAndAccountsForEveryByte) {
  std::string log;
  json items = json::array();
  for (int i = 0; i < 20; ++i) {
    // Offsets are taken from the log as it grows, so each segment covers exactly its own line,
    // from its first byte up to but not including `end`. Item 0 is 7 + 290 + 1 = 298 bytes, so it
    // spans 0 to 298 and item 1 starts at 298.
    const int64_t at = static_cast<int64_t>(log.size());
    log += "item " + std::to_string(i) + " " + std::string(290, 'o') + "\n";
    items.push_back({{"process", {{"program", "cc"}, {"exit_code", 1}}},
                     {"segments", {{{"offset", at}, {"end", static_cast<int64_t>(log.size())}}}}});
  }
  // The test event is written after the last item line, so its range overlaps none of theirs.
  const int64_t event = static_cast<int64_t>(log.size());
  log += R"({"Action":"fail","Package":"acme/app","Test":"TestX"})" "\n";
  // Turns the last item from a failed process into a failed Go test. It keeps its text segment,
  // and the event range points at the JSON line that names the package and the test.
  items[19].erase("process");
  items[19]["go_test_event"] = {{"offset", event}, {"end", static_cast<int64_t>(log.size())}};
  fake_->ServeLog("test", {{log}});
  json job = checkWithLog("test", 1, {{"steps", {failingStep({{"reason", "tests failed"}, {"items", items}, {"omitted", 3}})}}});
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array({job}));

  auto j = checks({"failures", "acme/app#12", "--budget", "20000", "-o", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  json answer = json::parse(j.out);
  ASSERT_EQ(answer["failed"].size(), 1u);
  const json& failed = answer["failed"][0];
  EXPECT_EQ(failed["quotes"].size(), 16u);
  // Four of the 20 items are not quoted, and the record itself says 3 more were dropped before it
  // was stored. The answer has to report both, 7 in all.
  EXPECT_EQ(failed["omitted_items"], 4 + 3);
  // Item 19 is the final one of the 16 quotes, so the quoted set is not simply the first sixteen
  // items; the end of the record is kept.
  EXPECT_EQ(failed["quotes"][15]["test"], json({{"package", "acme/app"}, {"test", "TestX"}}));
  EXPECT_EQ(failed["quotes"][0]["process"]["provenance"], "guest-attested");
  // The figure counts the whole output, its own digits included, so it has to be settled before
  // the answer is written.
  EXPECT_EQ(answer["used_bytes"], j.out.size());
  EXPECT_TRUE(answer["truncated"].get<bool>());

  auto t = checks({"failures", "acme/app#12", "--budget", "20000"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_LE(t.out.size(), 20000u);
  EXPECT_NE(t.out.find("  test acme/app TestX (go test events; the last "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("  (7 more the record names are left out; raise --budget, or use --check)\n"), std::string::npos);

  // At a budget that fits only the header and a summary line, the check is
  // one line quoting the last line of its last item.
  auto small = checks({"failures", "acme/app#12", "--budget", "300", "-o", "json"});
  ASSERT_EQ(small.status, 0) << small.err;
  json little = json::parse(small.out);
  EXPECT_EQ(little["used_bytes"], small.out.size());
  EXPECT_LE(small.out.size(), 300u);
}

// A process tree stored as columns, one entry per span. parentDistance counts back to the parent:
// span 3 has 2, so its parent is span 1, and span 6 has 6, so its parent is span 0. nameIndex
// picks from `names`, which makes spans 2 to 4 three runs of "compile". The output columns have an
// entry only for span 5.
json sevenSpans() {
  return {{"step", 2},
          {"stepName", "test"},
          {"status", "failed"},
          {"inferredFailure", {{"span", 5}}},
          {"tree",
           {{"mechanism", "MECHANISM_EBPF"},
            {"names", {"bash", "go", "compile", "test.bin", "tee"}},
            {"spanCount", 7},
            {"parentDistance", {0, 1, 1, 2, 3, 4, 6}},
            {"pidDelta", {100, 1, 1, 1, 1, 1, 1}},
            {"nameIndex", {0, 1, 2, 2, 2, 3, 4}},
            {"durationNs", {12300000000, 12100000000, 1100000000, 1000000000, 1100000000, 8400000000, 12200000000}},
            {"exitCode", {2, 1, 0, 0, 0, 1, 0}},
            {"flags", {32, 32, 32, 32, 32, 32, 32}},
            {"outputSpanDelta", {5}},
            {"outputStream", {"STREAM_STDOUT"}},
            {"outputOffsetDelta", {0}},
            {"outputLength", {1234}}}}};
}

// One bad tree must not hide the others. Step 0 gets a warning on stderr, step 1 is drawn, and the
// command still exits 0.
TEST_F(ChecksE2E, TraceDrawsEachStepsTreeAndWarnsOfOneThatDoesNotDecode) {
  json steps = json::array();
  for (int i = 0; i < 2; ++i)
    steps.push_back({{"name", "s"}, {"phase", "DONE"}, {"outcome", "OUTCOME_FAILED"}, {"exec_tree", {{"digest", "d"}}}});
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array({checkWithLog("test", 1, {{"steps", steps}})}));
  json bad = sevenSpans();
  // Two flags for seven spans break the rule that each span column has spanCount entries.
  bad["tree"]["flags"] = {32, 32};
  // The key is the check's name and the step's position counted from 0, with nothing after the "@"
  // because no attempt was chosen.
  answer("GetExecTree", "test/0@", {{"document", bad}});
  answer("GetExecTree", "test/1@", {{"document", sevenSpans()}});
  auto r = checks({"trace", "acme/app#12", "--check", "test"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Equal siblings are folded into one line: the three compiles take 1.1 + 1.0 + 1.1 = 3.2s. The
  // 1234 bytes of output appear as 1.2 KiB. The heading's "step 2" comes from the document's own
  // field, while the warning below counts steps from 0.
  EXPECT_EQ(r.out,
            "=== step 2 \"test\": failed ===\n"
            "exec tree (ebpf, 7 spans)\n"
            "bash  12.3s  exit 2\n"
            "├─ go  12.1s  exit 1\n"
            "│  ├─ compile ×3  3.2s total  exit 0\n"
            "│  └─ test.bin  8.4s  exit 1  stdout 1.2 KiB\n"
            "└─ tee  12.2s  exit 0\n"
            "likely failing command (inferred): test.bin (exit 1) under bash\n");
  EXPECT_EQ(r.err,
            "warning: check \"test\" step 0: skipping an exec tree that does not decode: column flags has 2 entries "
            "for 7 spans\n");
  auto asked = sent("GetExecTree");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["name"], kW1);
  EXPECT_EQ(asked[1]["step"], 1);
  EXPECT_FALSE(asked[1].contains("attempt"));
}

// Without --check the logs of the Run's checks follow one another under headings. "nolog" has no
// digest, so it gets no heading at all.
TEST_F(ChecksE2E, LogsOfEveryCheckWithALogCarryTheirHeaderAndAnnotations) {
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"),
                    json::array({checkWithLog("build", 1), {{"name", "nolog"}, {"phase", "DONE"}}, checkWithLog("test", 1)}));
  fake_->ServeLog("build", {{"compiled\n"}});
  fake_->ServeLog("test", {{"FAIL"}});
  // Marked as limited and holding an error, but from a parser other than "github". The expected
  // output shows neither that annotation nor the note about unread lines for this check.
  answer("GetJobLogAnnotations", "build#1", {{"annotations", {{{"parser", "other"}, {"level", "error"}, {"message", "x"}}}}, {"limited", true}});
  answer("GetJobLogAnnotations", "test#1",
         {{"annotations",
           {{{"parser", "github"}, {"level", "error"}, {"message", "boom\x1b[2J"}},
            {{"parser", "github"}, {"level", "debug"}, {"message", "hidden"}}}},
          {"limited", true}});
  auto r = checks({"logs", "acme/app#12"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "FAIL" has no newline of its own, so one is added before the annotations heading. The debug
  // annotation is dropped, and the escape sequence after "boom" is removed so that log content
  // cannot drive the user's terminal.
  EXPECT_EQ(r.out,
            "=== check \"build\" in workflow \"ci\" ===\ncompiled\n"
            "=== check \"test\" in workflow \"ci\" ===\nFAIL\n--- annotations ---\nerror: boom\n"
            "(not every line of the log could be read for annotations)\n");
}

// The Run failed although no check did, which is the situation where the checks that did not run
// explain the result.
TEST_F(ChecksE2E, FailuresListsWhatDidNotRunWithItsReason) {
  json jobs = json::array(
      {{{"name", "build"}, {"phase", "DONE"}, {"outcome", "OUTCOME_PASSED"}},
       {{"name", "e2e"}, {"phase", "DONE"}, {"outcome", "OUTCOME_NOT_INSTANTIATED"}, {"not_instantiated_reason", "not requested"}},
       {{"name", "deploy"}, {"phase", "DONE"}, {"outcome", "OUTCOME_DEPENDENCY_FAILED"}, {"needs", {"build", "lint"}}},
       {{"name", "slow"}, {"phase", "RUNNING"}, {"advisory", true}}});
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), jobs);
  auto r = checks({"failures", "acme/app#12", "--not-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The four checks fall into the header's counts: build passed, e2e and deploy did not run, and
  // slow is not finished. The last is still listed under "Did not run", with its phase. For deploy
  // the line names both needs, without saying which one failed.
  EXPECT_EQ(r.out, "Run: " + runName("r1") +
                       "\nStatus: failed; 0 failed, 1 passed, 2 did not run, 1 not finished\n"
                       "\nNo check failed.\n"
                       "\nDid not run:\n"
                       "  ci/e2e     not instantiated (not requested; add label ci/run:ci/e2e)\n"
                       "  ci/deploy  dependency failed (a check it needs did not pass: it needs build, lint)\n"
                       "  ci/slow    running (advisory)\n");
  auto plain = checks({"failures", "acme/app#12", "-o", "json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  json answer = json::parse(plain.out);
  EXPECT_EQ(answer["failed"], json::array());
  EXPECT_FALSE(answer["truncated"].get<bool>());
  EXPECT_EQ(answer["used_bytes"], plain.out.size());
  // The section appears only on request. Without --not-run the member is missing, not empty, while
  // "failed" stays as an empty array.
  EXPECT_FALSE(answer.contains("not_run"));
}

// In JSON mode stdout must stay parseable line by line, so the step without a tree is reported on
// stderr only.
TEST_F(ChecksE2E, TraceAsJSONIsOneWebSafeLinePerDocument) {
  json steps = json::array({{{"name", "s"}, {"exec_tree", {{"digest", "d"}}}}, {{"name", "u"}, {"exec_tree", {{"unavailable", true}}}}});
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array({checkWithLog("test", 1, {{"steps", steps}})}));
  json doc = sevenSpans();
  doc["tree"]["names"][4] = "<tee>";
  answer("GetExecTree", "test/0@", {{"document", doc}});
  auto r = checks({"trace", "acme/app#12", "--check", "test", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(R"({"workflow":"ci","check":"test","step":0,"document":{)", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\\u003ctee\\u003e"), std::string::npos);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(r.err, "warning: check \"test\" step 1: exec tree unavailable: it could not be stored\n");
  // The second step is already marked unavailable in the job, so asking the plane for its tree
  // would be pointless; one request goes out for two steps.
  EXPECT_EQ(sent("GetExecTree").size(), 1u);
}

// --follow has to end on its own when nothing more can come, whether there are no checks or the
// workflow run is finished.
TEST_F(ChecksE2E, LogsOfEveryCheckEndWhenTheirWorkflowRunsAreDoneOrThereIsNothing) {
  scriptPullRequest(prRun("r1", "OUTCOME_FAILED"), json::array());
  auto none = checks({"logs", "acme/app#12", "--follow"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no check of " + runName("r1") + " has a log yet"), std::string::npos) << none.err;
  // An unknown workflow name gets its own error, distinct from the one for a Run whose checks have
  // no logs.
  auto nope = checks({"logs", "acme/app#12", "--workflow", "nope"});
  EXPECT_EQ(nope.status, 1);
  EXPECT_NE(nope.err.find("no workflow \"nope\" in " + runName("r1")), std::string::npos) << nope.err;

  // A finished WorkflowRun: one pass prints each check once, also with --follow.
  restart();
  // Written out by hand because scriptPullRequest gives its workflow run no phase, and this case
  // depends on DONE. The same object answers the listing and GetWorkflowRun, so both agree that
  // the work is over.
  json w1 = {{"name", kW1}, {"workflow", "ci"}, {"run", runName("r1")}, {"phase", "DONE"}, {"jobs", {checkWithLog("test", 1)}}};
  answer("ListWorkflowRuns", std::string(kPR) + "@",
         {{"workflow_runs", {{{"name", kW1}, {"run", runName("r1")}, {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}}}}}});
  answer("GetRun", runName("r1"), prRun("r1", "OUTCOME_FAILED"));
  answer("ListWorkflowRuns", runName("r1") + "@", {{"workflow_runs", {w1}}});
  answer("GetWorkflowRun", kW1, w1);
  fake_->ServeLog("test", {{"ok\n"}});
  auto r = checks({"logs", "acme/app#12", "--follow"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "=== check \"test\" in workflow \"ci\" ===\nok\n");
}

}  // namespace
}  // namespace zolva::testing
