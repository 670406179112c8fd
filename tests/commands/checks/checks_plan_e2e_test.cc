// `checks run`, `rerun`, `top`, `trends` and `accept-terms` as a user runs
// them: the built program against the WorkflowRuns fake (plain listener, no
// bearer), the analytics fake on cpp-httplib and the scripted platform, in
// checkouts made by Debian's git with a logging wrapper in front of it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "checks_plane_test.h"
#include "fake_analytics.h"
#include "fake_workflow_runs.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/fake_api_program.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that does not exist reads as an empty string, because the failed stream inserts nothing.
// gitLog() relies on this: before the wrapper's first call there is no git.log, and a test can
// still compare the log with "".
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}


// Fixture for tests that run the built program as a child process. The program finds the logging
// git first on its PATH, while the fixture's own git() calls /usr/bin/git by its full path. The
// log therefore holds the program's git commands and none of the setup's, which is what lets tests
// assert on its content.
class ChecksPlanE2E : public ChecksPlaneTest {
 protected:
  void SetUp() override {
    startPlane("zolva-checks-plan");
    fs::create_directories(dir_ + "/bin");
    // Every git command the program runs is logged, one line of arguments each.
    std::ofstream(dir_ + "/bin/git") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << dir_
                                     << "/git.log\nexec /usr/bin/git \"$@\"\n";
    // The wrapper needs the execute bit or the PATH search would pass over it and run the real
    // git, leaving no log. The stream above is a temporary, so the script is already written out
    // and closed here.
    fs::permissions(dir_ + "/bin/git", fs::perms::owner_all);
  }

  // Runs one program to its end in work_ with an isolated environment. Both the program under test
  // and the setup's git go through here, so they see the same configuration and identity.
  ProgramResult run(const std::string& program, std::vector<std::string> args,
                    std::map<std::string, std::string> env = {}) {
    ProgramOptions o;
    o.path = program;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_);
    // The wrapper's directory has to come first. The wrapper itself ends in /usr/bin/git by full
    // path, so it cannot find and start itself again.
    o.env["PATH"] = dir_ + "/bin:/usr/bin:/bin";
    // Leaves out the machine's system-wide git configuration, which could otherwise change what
    // git prints or which hooks it starts.
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    // A fixed author and committer let checkout() commit without any user configuration on the
    // machine.
    o.env["GIT_AUTHOR_NAME"] = o.env["GIT_COMMITTER_NAME"] = "t";
    o.env["GIT_AUTHOR_EMAIL"] = o.env["GIT_COMMITTER_EMAIL"] = "t@example.test";
    // Applied after the defaults, so a value passed by the caller replaces the fixture's, PATH
    // included.
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = work_;
    return RunProgram(o);
  }
  // Wraps the arguments on both sides: {"run", "."} becomes `checks run . --sandbox-url <url>
  // --parent <group>`. The URL is read from server_ on each call, so a call made after restart()
  // uses the address server_ has by then.
  ProgramResult checks(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "checks");
    args.insert(args.end(), {"--sandbox-url", server_->url(), "--parent", kGroup});
    return run(ZOLVA_BIN, std::move(args), std::move(env));
  }
  // Returns the first line of the output without its newline, ready to compare with a commit id.
  // With no newline, find gives npos and the whole output comes back. A failing command is
  // reported as a test failure, but the caller goes on.
  std::string git(std::vector<std::string> args) {
    auto r = run("/usr/bin/git", std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  std::string gitLog() { return slurp(dir_ + "/git.log"); }
  // Parses the requests the fake recorded for one method, so tests can compare whole messages and
  // catch extra or absent fields as well as wrong values.
  std::vector<json> sent(const std::string& method) const {
    std::vector<json> out;
    for (const auto& r : fake_->Requests(method)) out.push_back(json::parse(r.request_json));
    return out;
  }
  // Two commits on main with origin/main one behind (HEAD unpushed), an
  // origin in GitHub's SSH form and an untracked file; returns HEAD.
  std::string checkout() {
    git({"init", "-q", "-b", "main"});
    git({"remote", "add", "origin", "git@github.com:acme/app.git"});
    git({"commit", "-q", "--allow-empty", "-m", "one"});
    // Writes the remote-tracking ref by hand, so no remote is contacted. It must come between the
    // two commits: it then points at "one", and the commit after it puts HEAD ahead of every
    // remote branch.
    git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    git({"commit", "-q", "--allow-empty", "-m", "two"});
    // Never added to the index, so the working tree counts as changed and `run` prints its note
    // about uncommitted changes.
    std::ofstream(work_ + "/scratch.txt") << "dirty\n";
    return git({"rev-parse", "HEAD"});
  }
  // A plan's answer, and its Run as Status reads it once.
  void planned(const std::string& id) {
    answer("PlanRun", "", {{"name", runName(id)}});
    answer("GetRun", runName(id), {{"name", runName(id)}, {"phase", "QUEUED"}});
    answer("ListWorkflowRuns", runName(id) + "@", json::object());
  }

};

TEST_F(ChecksPlanE2E, RunPlansThePushedCommitWithItsNotes) {
  // --workflow without --check is an error in the arguments alone, so it is refused in a directory
  // that is not yet a git checkout.
  auto alone = checks({"run", ".", "--workflow", "go"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_TRUE(has(alone.err, "--workflow names the workflow of --check; pass --check too")) << alone.err;
  EXPECT_EQ(gitLog(), "") << "refused before git runs";

  const std::string head = checkout();
  const std::string parent = git({"rev-parse", "HEAD^"});
  // The checkout's fsmonitor hook would leave a marker if anything started it.
  std::ofstream(dir_ + "/monitor.sh") << "#!/bin/sh\ntouch " << dir_ << "/monitor.ran\nexit 1\n";
  fs::permissions(dir_ + "/monitor.sh", fs::perms::owner_all);
  // Set only after checkout() has made its commits. A git command that refreshes the index may
  // start the hook, and a marker left by the setup would look like one left by the program.
  git({"config", "core.fsmonitor", dir_ + "/monitor.sh"});
  planned("r1");

  auto r = checks({"run", "--request", "e2e,full", "--request", "docs"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole of standard error is compared, so the order of the notes counts too. The first comes
  // from scratch.txt, the second from HEAD being one commit ahead of origin/main. The commit is
  // shortened to 12 characters here, while the request below carries it in full.
  EXPECT_EQ(r.err,
            "Note: uncommitted changes are not planned; the plane plans the commit at HEAD. `zolva develop check` runs "
            "a working tree.\n"
            "Note: HEAD may not be pushed: no branch fetched from any remote has it, and the plane plans only a commit "
            "on GitHub.\n"
            "Planned github.com/acme/app@" + head.substr(0, 12) + " as " + runName("r1") +
                ". It is advisory: it carries no event, so it is never the commit's verdict.\n"
                "Follow it with: zolva checks status r1 --watch\n");
  EXPECT_TRUE(has(r.out, "Run:     " + runName("r1"))) << r.out;
  auto plans = sent("PlanRun");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0], json({{"parent", kParent},
                            {"repository", "github.com/acme/app"},
                            {"revision", head},
                            {"baseRevision", parent},
                            {"requestedChecks", {"e2e,full", "docs"}}}));
  EXPECT_FALSE(fs::exists(dir_ + "/monitor.ran")) << gitLog();
  EXPECT_TRUE(has(gitLog(), "-c core.fsmonitor=false")) << gitLog();
  EXPECT_TRUE(has(gitLog(), "status --porcelain --ignore-submodules=dirty")) << gitLog();
  // The hook does run for a plain status in this checkout, so the check above means something.
  run("/usr/bin/git", {"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(dir_ + "/monitor.ran"));
}

// A status git may not be asked for (an ignore file it would wait on) is
// no clean working tree: the note says what is not known, and why.
TEST_F(ChecksPlanE2E, RunSaysWhenItCannotTellOfUncommittedChanges) {
  checkout();
  // Opening a FIFO for reading blocks until something opens it for writing, and nothing here does.
  // If the program let git read this file, the run would hang instead of printing its note. It is
  // made after checkout() so that the setup's git commands never meet it.
  ASSERT_EQ(::mkfifo((work_ + "/.gitignore").c_str(), 0600), 0);
  planned("r2");
  auto r = checks({"run"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Takes the first line with its newline; the other notes may follow it. If standard error held
  // no newline, npos + 1 wraps to 0, the substring is empty and the comparison fails as it should.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "Note: whether the working tree holds uncommitted changes is not known (.gitignore is a FIFO, not a "
            "regular file: git reads it for the checkout's ignore rules and would wait on it for ever; make it a "
            "regular file or remove it); the plane plans the commit at HEAD either way.\n");
  EXPECT_EQ(sent("PlanRun").size(), 1u);
}

TEST_F(ChecksPlanE2E, RunOnTheDefaultBranchMeasuresFromHeadsParentAndPrintsJSON) {
  const std::string head = checkout();
  // Moves origin/main up to HEAD, as if it had been pushed. The commit HEAD shares with
  // origin/main is now HEAD itself, which would leave nothing to measure, so the expected base is
  // HEAD^. In the first test the two coincide and could not be told apart.
  git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  planned("r2");
  auto r = checks({"run", "", "--check", "test", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Parsing all of standard output proves that it holds nothing but the JSON; the note on
  // uncommitted changes goes to standard error.
  EXPECT_EQ(json::parse(r.out), json({{"name", runName("r2")}}));
  EXPECT_FALSE(has(r.err, "may not be pushed")) << r.err;
  auto plans = sent("PlanRun");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0]["baseRevision"], git({"rev-parse", "HEAD^"}));
  // json::array keeps the outer braces a list; the inner ones make the object, giving
  // [{"check":"test"}]. The entry has no workflow key because no --workflow was passed.
  EXPECT_EQ(plans[0]["checks"], json::array({{{"check", "test"}}}));
  EXPECT_TRUE(fake_->Requests("GetRun").empty()) << "-o json without --watch prints the plan alone";
}

TEST_F(ChecksPlanE2E, RunRefusesABaseThatIsAnOptionAndReportsViolations) {
  checkout();
  // The form with "=" hands "-x" over as the value of --base instead of as a flag of its own.
  auto dashed = checks({"run", "--base=-x"});
  EXPECT_EQ(dashed.status, 1);
  EXPECT_TRUE(has(dashed.err, "--base \"-x\" names no commit in the checkout at " + fs::canonical(work_).string()))
      << dashed.err;
  // --end-of-options makes git read "-x^{commit}" as a revision although it starts with a dash,
  // and ^{commit} demands that the name resolve to a commit. The lookup then fails cleanly, and
  // nothing is sent to the plane.
  EXPECT_TRUE(has(gitLog(), "rev-parse --verify --quiet --end-of-options -x^{commit}")) << gitLog();
  EXPECT_TRUE(fake_->Requests("PlanRun").empty());

  // The first description ends in the terminal sequence that clears the screen. The expected text
  // below stops at "event.labels", so the whole sequence has to be dropped, not just its escape
  // byte.
  fake_->Fail("PlanRun", "", grpc::StatusCode::INVALID_ARGUMENT, "2 checks read the event",
             runs::testing::BadRequestDetails({{"checks.lint.when", "reads event.labels\x1b[2J"},
                                               {"checks.e2e.when", "reads event.pull_request"}}));
  auto refused = checks({"run"});
  EXPECT_EQ(refused.status, 1);
  const size_t lines =
      refused.err.find("  checks.lint.when: reads event.labels\n  checks.e2e.when: reads event.pull_request\n");
  const size_t verdict = refused.err.find(" cannot be planned: 2 checks read the event");
  ASSERT_NE(lines, std::string::npos) << refused.err;
  ASSERT_NE(verdict, std::string::npos) << refused.err;
  // The violations are printed first and the verdict last, so the summary is what stays nearest
  // the user's prompt.
  EXPECT_LT(lines, verdict);

  // Two failures without violation details. UNIMPLEMENTED gets a sentence of its own, since it
  // means that the plane lacks the feature; PERMISSION_DENIED is shown with its code name and the
  // server's message.
  struct Case {
    grpc::StatusCode code;
    std::string want;
  } cases[] = {
      {grpc::StatusCode::UNIMPLEMENTED, "the sandbox plane does not plan commits: no planner\n"},
      {grpc::StatusCode::PERMISSION_DENIED, ": PermissionDenied: no planner\n"},
  };
  for (const Case& c : cases) {
    restart();
    fake_->Fail("PlanRun", "", c.code, "no planner");
    auto r = checks({"run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.want)) << r.err;
  }
}

// A finished, passed Run started by a push to main. It has no pull request in its source context,
// so rerunning it is reported by Run name.
json postsubmit(const std::string& id) {
  return {{"name", runName(id)},
          {"phase", "DONE"},
          {"outcome", "OUTCOME_PASSED"},
          {"context", {{"trigger", "TRIGGER_POSTSUBMIT"}}},
          {"source_context", {{"repository", "github.com/acme/app"}, {"ref", "refs/heads/main"}}}};
}

TEST_F(ChecksPlanE2E, RerunOfAPostsubmitRunSpeaksOnStandardErrorOnly) {
  // The listing is what lets the short id "3f9a" be completed to 3f9a1c2e. The rerun request must
  // carry the full name, never the prefix the user typed.
  answer("ListRuns", kParent + "@", {{"runs", {postsubmit("3f9a1c2e")}}});
  answer("RerunRun", runName("3f9a1c2e"), {{"name", runName("77aa")}});
  auto r = checks({"rerun", "3f9a"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Rerunning " + runName("3f9a1c2e") + " as " + runName("77aa") +
                       ".\nFollow it with: zolva checks status 77aa --watch\n");
  ASSERT_EQ(sent("RerunRun").size(), 1u);
  EXPECT_EQ(sent("RerunRun")[0], json({{"name", runName("3f9a1c2e")}}));

  // The message ends in a bell character, which must not reach the terminal: the expected line
  // ends right after "running". This call passes a full Run name, so no listing is scripted for
  // it.
  fake_->Fail("RerunRun", runName("dd01"), grpc::StatusCode::FAILED_PRECONDITION, "the Run is still running\x07");
  answer("GetRun", runName("dd01"), postsubmit("dd01"));
  auto refused = checks({"rerun", runName("dd01")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "cannot rerun: the Run is still running\n")) << refused.err;
}

TEST_F(ChecksPlanE2E, RerunWatchingAPullRequestWhoseHeadMovedStops) {
  const std::string pr = "https://github.com/acme/app/pull/12";
  // A presubmit Run of pull request 12 whose head is one letter repeated 40 times, the length of a
  // SHA-1 commit id. Messages shorten it to 12, so 'a' shows as aaaaaaaaaaaa.
  auto prRun = [](const std::string& id, char head) {
    return json{{"name", runName(id)},
                {"phase", "DONE"},
                {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}},
                {"github_head_revision", std::string(40, head)},
                {"source_context", {{"github", {{"owner", "acme"}, {"repository", "app"}, {"pull_request", 12}}}}}};
  };
  auto listing = [](const std::string& id) {
    return json{{"workflow_runs",
                 {{{"name", runName(id) + "/workflowRuns/w1"},
                   {"run", runName(id)},
                   {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}}}}}};
  };
  // Two answers under one key, taken in order: the first lookup finds r1 at head a, a later one r2
  // at head b. That change between lookups is the moved head the watch must notice. Swapping the
  // lines would make the test rerun the wrong Run.
  answer("ListWorkflowRuns", pr + "@", listing("r1"));
  answer("ListWorkflowRuns", pr + "@", listing("r2"));
  answer("GetRun", runName("r1"), prRun("r1", 'a'));
  answer("GetRun", runName("r2"), prRun("r2", 'b'));
  answer("RerunRun", runName("r1"), prRun("r1", 'a'));
  auto r = checks({"rerun", "acme/app#12", "--watch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Asked the platform to rerun acme/app#12's checks at aaaaaaaaaaaa.\nWaiting for its Run.\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "acme/app#12 moved to bbbbbbbbbbbb before its rerun at aaaaaaaaaaaa started, so the platform "
                         "dropped the rerun; follow the new head with: zolva checks status acme/app#12 --watch"))
      << r.err;
  // The watch gives up without asking again; a second request would rerun checks for a head the
  // pull request has left.
  EXPECT_EQ(sent("RerunRun").size(), 1u);
}

TEST_F(ChecksPlanE2E, RerunOfAPullRequestWithOnlyAWorkflowRunCannotBeWatched) {
  const std::string pr = "https://github.com/acme/app/pull/12";
  // This name sits directly under the parent, not under a Run as in the test above, and the entry
  // has no "run" field. It can be rerun by its own name, but there is no Run for --watch to
  // follow.
  const std::string w = kParent + "/workflowRuns/w9";
  answer("ListWorkflowRuns", pr + "@",
         {{"workflow_runs",
           {{{"name", w}, {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}}, {"github_head_revision", std::string(40, 'c')}}}}});
  answer("RerunRun", w, {{"name", w}});
  auto r = checks({"rerun", pr, "--watch", "-o", "json"});
  // The rerun itself was accepted, so being unable to watch it is a message and not a failure.
  // Standard output stays empty even with -o json.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Asked the platform to rerun acme/app#12's checks at cccccccccccc.\n"
            "acme/app#12's checks are not Runs, so --watch cannot follow them; watch them on the pull request.\n");
  ASSERT_EQ(sent("RerunRun").size(), 1u);
  EXPECT_EQ(sent("RerunRun")[0]["name"], w);
}

// --- analytics ---

class ChecksAnalyticsE2E : public ChecksPlanE2E {
 protected:
  // The counterpart of checks() for commands that read analytics: it passes the analytics fake's
  // URL in place of the plane's.
  ProgramResult analytics(std::vector<std::string> args) {
    args.insert(args.begin(), "checks");
    args.insert(args.end(), {"--facts-url", facts_.url(), "--parent", kGroup});
    return run(ZOLVA_BIN, std::move(args));
  }
  // GoogleTest builds a new fixture object for each test, so the recorded requests start empty
  // every time.
  FakeAnalytics facts_;
};

// A fragment of a JSON object without braces or a trailing comma; each test adds "{" before it and
// a comma after it. The window's end has a +02:00 offset on purpose: midnight there is 22:00 UTC
// on the day before, which the table must show, while JSON output keeps the text as sent. The half
// second in generatedAt is likewise dropped only in the table.
constexpr char kMeta[] =
    R"("window":{"from":"2026-10-01T00:00:00Z","to":"2026-10-08T00:00:00+02:00"},"generatedAt":"2026-10-08T09:00:00.5Z",)"
    R"("pendingSince":"2026-10-08T08:00:00Z","rewriting":false)";

TEST_F(ChecksAnalyticsE2E, TopRanksByTheChosenOrderingAndKeepsRowsAsSent) {
  // Each bad value lies just outside what is allowed: 59m against a minimum of 1h, 21 against a
  // maximum of 20, and a capital letter in an ordering name. All three are refused before any
  // request goes out.
  auto early = analytics({"top", "--since", "59m"});
  EXPECT_EQ(early.status, 1);
  EXPECT_TRUE(has(early.err, "--since 59m: the window is at least 1h")) << early.err;
  auto wrongBy = analytics({"top", "--by", "Runtime"});
  EXPECT_TRUE(has(wrongBy.err, "--by \"Runtime\": want count, runtime or failures")) << wrongBy.err;
  auto limit = analytics({"top", "--limit", "21"});
  EXPECT_TRUE(has(limit.err, "--limit 21: must be between 1 and 20")) << limit.err;
  EXPECT_TRUE(facts_.Requests().empty());

  // Rows arrive out of order, with runtime ranks 2, 1 and 0. The table sorts them by rank and
  // leaves out the row ranked 0. "unit tests" comes from the row's Name; the row without one shows
  // "lint", the part of job_ref after "//". 5400 seconds prints as 1.5h, 12.340 as 12.3s and a
  // rate of 0.125 as 12.5%. An absent rate prints "-", while absent counts print 0.
  facts_.Answer(200, std::string("{") + kMeta +
                         R"(,"checks":[)"
                         R"({"job_ref":"github.com/acme/app//lint","attempts":40,"runtime_seconds":12.340,"runtime_rank":2,"extra":{"k": 1e0, "s": "a \u00e9 b"}},)"
                         R"({"job_ref":"github.com/acme/app//test","Name":"unit tests","attempts":120,"failed":3,"errored":1,"failure_rate":0.125,"runtime_seconds":5400,"runtime_rank":1,"timed_attempts":118},)"
                         R"({"job_ref":"docs","runtime_seconds":90.4,"runtime_rank":0}]})");
  auto r = analytics({"top", "--repo", "acme/app"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Window:     2026-10-01T00:00:00Z to 2026-10-07T22:00:00Z, all repositories\n"
            "Snapshot:   none (no lake snapshot for this organization yet), computed 2026-10-08T09:00:00Z\n"
            "Pending:    records since 2026-10-08T08:00:00Z are not ingested yet\n"
            "Rewriting:  no\n"
            "\n"
            "RANK  REPOSITORY           CHECK       ATTEMPTS  FAILED  ERRORED  PARTIAL  FAIL%  RUNTIME  TIMED\n"
            "1     github.com/acme/app  unit tests  120       3       1        0        12.5%  1.5h     118\n"
            "2     github.com/acme/app  lint        40        0       0        0        -      12.3s    0\n");
  auto seen = facts_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The short acme/app is sent with its host in front. It is the only parameter, so options the
  // user leaves out are not sent.
  EXPECT_EQ(seen[0].params, (std::map<std::string, std::string>{{"repo", "github.com/acme/app"}}));

  auto j = analytics({"top", "--by", "runtime", "--limit", "1", "-o", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  // Compared as text, not as parsed JSON, because the order of keys and the spelling of values are
  // part of what is promised. --limit 1 keeps the row ranked 1, although it came second in the
  // answer.
  EXPECT_EQ(j.out, std::string("{") +
                       R"("window":{"from":"2026-10-01T00:00:00Z","to":"2026-10-08T00:00:00+02:00"},)"
                       R"("generatedAt":"2026-10-08T09:00:00.5Z","pendingSince":"2026-10-08T08:00:00Z",)"
                       R"("rewriting":false,"by":"runtime","checks":[{"job_ref":"github.com/acme/app//test",)"
                       R"("Name":"unit tests","attempts":120,"failed":3,"errored":1,"failure_rate":0.125,)"
                       R"("runtime_seconds":5400,"runtime_rank":1,"timed_attempts":118}]})"
                       "\n");

  auto unknown = analytics({"top", "--limit", "2", "-o", "json"});
  EXPECT_TRUE(has(unknown.out, R"("runtime_seconds":12.340,"runtime_rank":2,"extra":{"k":1e0,"s":"a \u00e9 b"}})"))
      << unknown.out;

  // The rows carry a rank for runtime but none for failures, so even the one with 120 attempts is
  // not listed. The header still goes to standard output, and the reason for the missing table to
  // standard error, with exit status 0.
  auto failures = analytics({"top", "--by", "failures"});
  ASSERT_EQ(failures.status, 0) << failures.err;
  EXPECT_TRUE(has(failures.out, "Rewriting:  no\n\n")) << failures.out;
  EXPECT_FALSE(has(failures.out, "RANK")) << failures.out;
  EXPECT_EQ(failures.err,
            "No check has the 100 attempts a failure rate needs in this window; try a longer --since.\n");
}

TEST_F(ChecksAnalyticsE2E, TrendsOfOneCheckAndOfACheckOutsideTheTen) {
  // Trend rows carry only a job_ref; the name "test" comes from the matching entry in "checks",
  // and --check is compared with that name. 61 seconds prints as 1m1s, 302.5 rounds to 5m3s and
  // 3600 becomes 1.0h.
  facts_.Answer(200, std::string("{") + kMeta +
                         R"(,"checks":[{"job_ref":"github.com/acme/app//t","name":"test"}],"trends":[)"
                         R"({"job_ref":"github.com/acme/app//t","hour":"2026-10-07T10:00:00Z","samples":4,"median_seconds":61,"p95_seconds":302.5,"p99_seconds":3600},)"
                         R"({"job_ref":"github.com/acme/app//build","hour":"2026-10-07T09:00:00Z","samples":1,"median_seconds":0.04}]})");
  auto one = analytics({"trends", "--check", "test"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(has(one.out, "REPOSITORY           CHECK  HOUR                  SAMPLES  MEDIAN  P95   P99\n"
                           "github.com/acme/app  test   2026-10-07T10:00:00Z  4        1m1s    5m3s  1.0h\n"))
      << one.out;
  EXPECT_FALSE(has(one.out, "build")) << one.out;

  // A check without a trend is an answer, not an error, so the exit status stays 0 and the
  // explanation goes to standard error.
  auto outside = analytics({"trends", "--check", "lint"});
  ASSERT_EQ(outside.status, 0) << outside.err;
  EXPECT_TRUE(has(outside.out, "Rewriting:  no\n\n"));
  EXPECT_EQ(outside.err, "lint has no trend in the window: only the ten checks with the most total runtime have one.\n");
}

// --- accept-terms ---

class ChecksTermsE2E : public ChecksPlanE2E {
 protected:
  static constexpr char kAudience[] = "https://aud.test";
  static constexpr char kGroups[] = "/zolvane.platform.iam.Groups/List";
  static constexpr char kList[] = "/zolvane.platform.iam.v2.TermsService/ListTermsAcceptances";
  static constexpr char kAccept[] = "/zolvane.platform.iam.v2.TermsService/AcceptTerms";
  void SetUp() override {
    // The base SetUp has to run first, because the token is seeded under dir_. The same token_ is
    // later given to the fake platform as the bearer it accepts, so the two must not be made
    // separately.
    ChecksPlanE2E::SetUp();
    token_ = UnsignedTestJWT(kAudience);
    SeedAccessToken(dir_, kAudience, token_);
  }
  // A fresh platform whose organization has accepted `accepted` (docId
  // entries) and whose groups listing answers `groups`.
  void platform(const std::string& groups, const std::string& accepted) {
    // Drops the old server before starting the next one. Its recorded calls go with it, so
    // recorded() covers just the commands run since the last platform() call.
    api_.reset();
    api_ = fake::StartFakePlatform({});
    ASSERT_TRUE(api_);
    api_->AcceptBearer(token_);
    api_->ReplyJSON(kAccept, "{}");
    // The arguments are pasted between the brackets as JSON text: an empty string gives an empty
    // list, and several entries must bring their own commas.
    api_->ReplyJSON(kGroups, R"({"items": [)" + groups + "]}");
    api_->ReplyJSON(kList, R"({"termsAcceptances": [)" + accepted + "]}");
  }
  // Adds no --parent, unlike checks(), since the tests here choose between an organization and a
  // folder.
  ProgramResult acceptTerms(std::vector<std::string> args) {
    args.insert(args.begin(), {"checks", "accept-terms"});
    auto o = FakeAPIProgram(dir_, api_->url(), kAudience, {}, args);
    o.cwd = work_;
    return RunProgram(o);
  }
  // One inner list per AcceptTerms call, so two documents accepted in one call differ from two
  // calls with one document each. Every call must also name org_ as its group.
  std::vector<std::vector<std::string>> recorded() {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : api_->Calls(kAccept)) {
      json j = json::parse(call.request_json);
      EXPECT_EQ(j["group"], org_);
      out.push_back(j["documentIds"].get<std::vector<std::string>>());
    }
    return out;
  }
  std::string token_;
  const std::string org_ = std::string(40, 'a');
  std::unique_ptr<fake::ScriptedServer> api_;
};

TEST_F(ChecksTermsE2E, RecordsOnlyWhatIsMissingAndRefusesAFolder) {
  const std::string acme = R"({"id": ")" + org_ + R"(", "name": "acme"})";
  platform(acme, "");
  auto both = acceptTerms({"--parent", "acme", "--yes"});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_TRUE(has(both.out, "Code Analysis Terms (https://www.zolvane.dev/legal/code-analysis-terms)")) << both.out;
  EXPECT_EQ(both.out.substr(0, 1), "\n");
  // Both missing documents go out in a single call, in this order.
  EXPECT_EQ(recorded(), (std::vector<std::vector<std::string>>{{"code-analysis-terms.v1", "msla.v1"}}));

  platform(acme, R"({"docId": "msla.v1"})");
  auto other = acceptTerms({"--parent", "acme", "--yes"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(recorded(), (std::vector<std::vector<std::string>>{{"code-analysis-terms.v1"}}));

  platform(acme, R"({"docId": "msla.v1"}, {"docId": "code-analysis-terms.v1"})");
  // Runs without --yes and without a terminal: when nothing is missing there is nothing to
  // confirm, so neither is needed.
  auto done = acceptTerms({"--parent", "acme"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "This organization has already accepted the terms Checks is offered under.\n");
  EXPECT_TRUE(recorded().empty());

  platform(acme, "");
  auto noTerminal = acceptTerms({"--parent", "acme"});
  EXPECT_EQ(noTerminal.status, 1);
  // The terms are printed even though the command then refuses, so a user without a terminal can
  // read them before passing --yes.
  EXPECT_TRUE(has(noTerminal.out, "Master Service and License Agreement")) << noTerminal.out;
  EXPECT_TRUE(has(noTerminal.err, "a TTY is required to accept legal terms; re-run interactively or pass --yes"))
      << noTerminal.err;
  EXPECT_TRUE(recorded().empty());

  // A folder's id is the organization's id, a slash and a further part, and that makes "team" a
  // folder here. --yes does not get past the refusal, which comes before any terms are printed or
  // recorded.
  platform(R"({"id": ")" + org_ + "/" + std::string(16, 'b') + R"(", "name": "team"})", "");
  auto folder = acceptTerms({"--parent", "team", "--yes"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_TRUE(has(folder.err, "\"team\" is a folder; pass --parent an organization")) << folder.err;
  EXPECT_EQ(folder.out, "");
  EXPECT_TRUE(recorded().empty());
}

}  // namespace
}  // namespace zolva::testing
