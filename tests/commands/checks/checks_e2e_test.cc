// The checks commands that read the sandbox plane, run as a user runs them:
// the built program against the WorkflowRuns fake on a plain listener (an
// http plane carries no bearer, and the fake refuses a call that carries
// one), with the parent given as an id so no platform lookup happens.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_workflow_runs.h"
#include "support/run_program.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kGroup[] = "0123456789abcdef0123456789abcdef01234567";
const std::string kParent = std::string("instances/") + kGroup;
constexpr char kSHA[] = "89abcdef0123456789abcdef0123456789abcdef";
constexpr char kPR[] = "https://github.com/acme/app/pull/12";

std::string runName(const std::string& id) { return kParent + "/runs/" + id; }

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

class ChecksE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-checks-e2e");
    work_ = dir_ + "/work";
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(work_);
    restart();
  }
  // A fresh plane with nothing scripted.
  void restart() {
    server_.reset();
    fake_ = std::make_unique<runs::testing::FakeWorkflowRuns>();
    fake_->SetBearer("");
    server_ = fake::StartFakePlatform({fake_.get()});
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  ProgramResult run(const std::string& program, std::vector<std::string> args, std::map<std::string, std::string> env,
                    const std::string& cwd) {
    ProgramOptions o;
    o.path = program;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_);
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.env["GIT_AUTHOR_NAME"] = o.env["GIT_COMMITTER_NAME"] = "t";
    o.env["GIT_AUTHOR_EMAIL"] = o.env["GIT_COMMITTER_EMAIL"] = "t@example.test";
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = cwd;
    return RunProgram(o);
  }
  // `zolva checks ARGS` against the fake.
  ProgramResult checks(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                       const std::string& word = "checks") {
    args.insert(args.begin(), word);
    args.insert(args.end(), {"--sandbox-url", server_->url(), "--parent", kGroup});
    return run(ZOLVA_BIN, std::move(args), std::move(env), work_);
  }
  void git(std::vector<std::string> args) { ASSERT_EQ(run("/usr/bin/git", std::move(args), {}, work_).status, 0); }

  void answer(const std::string& method, const std::string& key, const json& body) {
    fake_->Answer(method, key, body.dump());
  }
  // A Run of the pull request with one workflow "ci" holding `jobs`.
  void scriptPullRequest(const json& run, const json& jobs) {
    answer("ListWorkflowRuns", std::string(kPR) + "@",
           {{"workflow_runs",
             {{{"name", run["name"].get<std::string>() + "/workflowRuns/w1"},
               {"run", run["name"]},
               {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}}}}}});
    answer("GetRun", run["name"], run);
    json children = json::object();
    if (!jobs.empty())
      children["workflow_runs"] = {{{"name", run["name"].get<std::string>() + "/workflowRuns/w1"},
                                    {"workflow", "ci"},
                                    {"run", run["name"]},
                                    {"jobs", jobs}}};
    answer("ListWorkflowRuns", run["name"].get<std::string>() + "@", children);
  }
  std::vector<json> sent(const std::string& method) const {
    std::vector<json> out;
    for (const auto& r : fake_->Requests(method)) {
      EXPECT_EQ(r.authorization, "") << method << " carried a bearer over plain text";
      out.push_back(json::parse(r.request_json));
    }
    return out;
  }

  std::string dir_, work_;
  std::unique_ptr<runs::testing::FakeWorkflowRuns> fake_;
  std::unique_ptr<fake::ScriptedServer> server_;
};

const json kJobs = json::array({{{"name", "build"}, {"phase", "DONE"}, {"outcome", "OUTCOME_PASSED"}},
                                {{"name", "lint"},
                                 {"phase", "DONE"},
                                 {"outcome", "OUTCOME_FAILED"},
                                 {"exit_code", 3},
                                 {"advisory", true}}});

TEST_F(ChecksE2E, StatusOfAPullRequestExitsOnTheRunsFoldAlone) {
  scriptPullRequest(prRun("r1", "OUTCOME_PASSED"), kJobs);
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
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["parent"], kParent);
  EXPECT_EQ(listed[0]["pullRequest"], kPR);
  EXPECT_EQ(listed[0]["pageSize"], 10);
  EXPECT_EQ(listed[1]["parent"], runName("r1"));
  ASSERT_EQ(sent("GetRun").size(), 1u);
}

TEST_F(ChecksE2E, StatusExitStatuses) {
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
    restart();
    if (c.run.is_null())
      answer("ListWorkflowRuns", std::string(kPR) + "@", json::object());
    else
      scriptPullRequest(c.run, c.jobs);
    auto r = checks(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ChecksE2E, StatusOfACheckoutAsksForItsHead) {
  git({"init", "-q"});
  auto empty = checks({"status"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find(". has no commits"), std::string::npos) << empty.err;
  EXPECT_TRUE(fake_->Requests("ListRuns").empty());

  git({"commit", "-qm", "init", "--allow-empty"});
  auto head = run("/usr/bin/git", {"rev-parse", "HEAD"}, {}, work_);
  std::string sha = head.out.substr(0, 40);
  json r = prRun("r4", "OUTCOME_PASSED");
  r["source_context"]["revision"] = sha;
  answer("ListRuns", sha + "@", {{"runs", {r}}});
  answer("ListWorkflowRuns", runName("r4") + "@", json::object());
  auto got = checks({"status"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("No checks resolved yet."), std::string::npos) << got.out;
  auto listed = sent("ListRuns");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["revision"], sha);
  EXPECT_EQ(listed[0]["pageSize"], 100);

  answer("ListRuns", kParent + "@", {{"runs", {{{"name", runName("0fa1")}}, {{"name", runName("0fb2")}}}}});
  auto ambiguous = checks({"status", "0f"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_NE(ambiguous.err.find("the Run id prefix \"0f\" is ambiguous: 0fa1, 0fb2"), std::string::npos)
      << ambiguous.err;
}

TEST_F(ChecksE2E, ListFiltersOnTheServerAndBoundsTheOutcomeScan) {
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
    answer("ListRuns", kParent + "@" + (page == 0 ? "" : "p" + std::to_string(page)),
           {{"runs", runs}, {"next_page_token", "p" + std::to_string(page + 1)}});
  }
  auto failed = checks({"list", "--repo", "acme/app.git", "--ref", "main", "--outcome", "failed"});
  EXPECT_EQ(failed.status, 0) << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Only the 500 newest Runs were searched for the outcome.\nNo Runs in " + kParent + " match.\n");
  auto listed = sent("ListRuns");
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0]["repository"], "github.com/acme/app");
  EXPECT_EQ(listed[0]["ref"], "refs/heads/main");
  EXPECT_EQ(listed[4]["pageToken"], "p4");

  auto two = checks({"list", "--limit", "2"});
  EXPECT_EQ(two.status, 0) << two.err;
  auto rows = Lines(two.out);
  ASSERT_EQ(rows.size(), 3u) << two.out;
  EXPECT_EQ(rows[0].rfind("RUN  CREATED  REPOSITORY", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("r0   -        github.com/acme/app", 0), 0u) << rows[1];
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(ChecksE2E, DescribeWithStepsAndEventsMatchesItsGolden) {
  const std::string name = runName("0f3a");
  const std::string wr = name + "/workflowRuns/w1";
  std::string program = std::string(119, 'x') + "\xc3\xa9";  // 121 bytes, the last character split at 120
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
  json execution = {{"timings", {{"queue", "0.250s"}, {"boot", "1.234s"}, {"steps", "100s"}}}};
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
  const std::string golden = ZOLVA_SOURCE_DIR "/tests/commands/checks/testdata/describe_steps_events.golden";
  if (std::getenv("ZOLVA_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << r.out;
  EXPECT_EQ(r.out, readFile(golden));
  auto events = sent("ReadRunEvents");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], name);
  EXPECT_EQ(events[0]["pageSize"], 1000);
}

TEST_F(ChecksE2E, EventReadersStopAPlaneWhoseCursorCycles) {
  const std::string name = runName("r5");
  const std::string wr = name + "/workflowRuns/w1";
  answer("GetRun", name, {{"name", name}, {"phase", "RUNNING"}});
  answer("ListWorkflowRuns", name + "@", {{"workflow_runs", {{{"name", wr}, {"workflow", "ci"}, {"jobs", {{{"name", "test"}}}}}}}});
  answer("ReadRunEvents", "", {{"next_cursor", "c1"}});
  answer("ReadRunEvents", "c1", {{"next_cursor", "c2"}});
  answer("ReadRunEvents", "c2", {{"next_cursor", "c1"}});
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
  EXPECT_EQ(fake_->Requests("ReadRunEvents").size(), 3u);
  EXPECT_EQ(fake_->Requests("ReadJobEvents").size(), 3u);
  EXPECT_EQ(describe.out + events.out, "");
}

TEST_F(ChecksE2E, CancelLeavesAForgesRunAloneWithoutForce) {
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
  EXPECT_TRUE(fake_->Requests("CancelRun").empty());
  auto forced = checks({"cancel", "r6", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "Cancellation requested for " + runName("r6") +
                            "; its workflows still queued or running stop as the plane reaches them.\n");
  ASSERT_EQ(sent("CancelRun").size(), 1u);
  EXPECT_EQ(sent("CancelRun")[0]["name"], runName("r6"));

  auto notARun = checks({"cancel", "acme/app#12"});
  EXPECT_NE(notARun.err.find("\"acme/app#12\" is not a Run: name one by its resource name, its id, or a prefix of its id"),
            std::string::npos);
}

TEST_F(ChecksE2E, AttemptsFailsOnARepeatedPageTokenInsteadOfLooping) {
  const std::string name = runName("r7");
  const std::string wr = name + "/workflowRuns/w1";
  answer("GetRun", name, {{"name", name}, {"phase", "DONE"}});
  answer("ListWorkflowRuns", name + "@", {{"workflow_runs", {{{"name", wr}, {"workflow", "ci"}, {"jobs", {{{"name", "test"}}}}}}}});
  answer("ListJobAttempts", "test@", {{"attempts", {{{"number", 1}}}}, {"next_page_token", "t1"}});
  answer("ListJobAttempts", "test@t1", {{"attempts", {{{"number", 2}}}}, {"next_page_token", "t1"}});
  auto r = checks({"attempts", "r7", "--check", "test"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("listing the attempts of check \"test\": listing \"job attempts\": server repeated page token "
                       "\"t1\""),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fake_->Requests("ListJobAttempts").size(), 2u);

  auto noCheck = checks({"attempts", "not/a#ref"});
  EXPECT_NE(noCheck.err.find("name a check with --check"), std::string::npos) << noCheck.err;
}

TEST_F(ChecksE2E, StatsPrintsThePlanesCounts) {
  auto refused = checks({"stats", "--limit", "2001"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--limit 2001: must be between 1 and 2000"), std::string::npos) << refused.err;
  EXPECT_TRUE(fake_->Requests("GetWorkflowRunStats").empty());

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
  EXPECT_EQ(lines[3], "github.com/acme/app  4     3       1       -        -                  -                 -          "
                      "-     -        1")
      << r.out;
  EXPECT_NE(lines.back().find("  25%    1m23.46s"), std::string::npos) << r.out;
  EXPECT_EQ(sent("GetWorkflowRunStats")[0]["limit"], 2000);
}

TEST_F(ChecksE2E, AnUnknownHttpsHostGetsNoTokenButOneNamedForIt) {
  for (std::string word : {"status", "list"}) {
    std::vector<std::string> args = {"checks", word, "--sandbox-url", "https://127.0.0.1:1", "--parent", kGroup};
    auto r = run(ZOLVA_BIN, args, {{"ZOLVA_AUTH_TOKEN", "env-token"}}, work_);
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_NE(r.err.find("refusing to send your Zolvane token to 127.0.0.1:1, which is not a host of the sandbox "
                         "plane; pass --token with a token meant for it"),
              std::string::npos)
        << word << ": " << r.err;
  }
}

}  // namespace
}  // namespace zolva::testing
