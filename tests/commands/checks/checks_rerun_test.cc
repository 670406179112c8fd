// The wait for a pull request's fresh Run after its rerun, on a clock the
// test drives: the fresh Run, a head that moved, a check that completed
// without a Run, a base without checks, and the five-minute time-out.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "checks/resolve/resolver.h"
#include "checks/runs/records.h"
#include "commands/checks/checks_impl.h"
#include "google/protobuf/timestamp.pb.h"
#include "runs_fixture.h"

namespace zolva::commands::checks {
namespace {

using nlohmann::json;

// Drives awaitPullRequestRerun through scripted looks at a pull request until it returns a Run or
// an error, then checks the message and often the number of sleeps. Answers are queued with look()
// on the fixture's fake, or on a second fake from fresh() where a test needs a clean script;
// wait() then builds the resolver, the reference and the clock around whichever client client_
// holds. The clock's lambdas and the tests share now_ and sleeps_, so five minutes of waiting take
// no real time.
constexpr char kParent[] = "instances/g1";
constexpr char kPR[] = "https://github.com/acme/app/pull/12";
const std::string kHead(40, 'a');
const std::string kNewHead(40, 'b');

std::string runName(const std::string& id) { return std::string(kParent) + "/runs/" + id; }

// A null `reporter` leaves reporter_state out of the Run altogether; any other value is wrapped
// under "aggregate" before it is encoded.
json prRun(const std::string& id, const std::string& head, const json& reporter = json()) {
  json r = {{"name", runName(id)},
            {"phase", "DONE"},
            {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}},
            {"github_head_revision", head},
            {"source_context",
             {{"repository", "github.com/acme/app"},
              {"github", {{"owner", "acme"}, {"repository", "app"}, {"pull_request", 12}}}}}};
  // bytes travel as base64 in the JSON mapping
  if (!reporter.is_null()) r["reporter_state"] = base64::Encode(json{{"aggregate", reporter}}.dump());
  return r;
}

class RerunWait : public runs::testing::RunsFixture {
 protected:
  // Each look at the pull request finds `run` as its newest Run.
  void look(const json& run) {
    // One look needs both answers: the listing, keyed by the pull request's URL with "@" behind
    // it, names the Run, and GetRun, keyed by that name, gives its head and its check's state.
    fake_.Answer("ListWorkflowRuns", std::string(kPR) + "@",
                 json{{"workflow_runs",
                       {{{"name", run["name"].get<std::string>() + "/workflowRuns/w1"},
                         {"run", run["name"]},
                         {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}}}}}}
                     .dump());
    fake_.Answer("GetRun", run["name"], run.dump());
  }
  // `before` is the check's state ahead of the rerun; nullopt leaves nothing to compare a later
  // state with. The Run being rerun is r1 at kHead in every test, so finding r1 again does not by
  // itself end the wait.
  Result<wr::Run> wait(const std::optional<zolva::runs::ReporterAggregate>& before = std::nullopt) {
    resolve::runResolver resolver(*client_, kParent, checkout::Git{});
    checksRef pr;
    pr.kind = resolve::refPullRequest;
    pr.owner = "acme";
    pr.repo = "app";
    pr.number = 12;
    // Sleeping moves now_ forward by the requested duration and returns at once. Were now_ left
    // alone, a wait that finds no answer would never reach its time-out.
    checksClock clock{[this] { return now_; },
                      [this](const Context&, Duration d) {
                        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
                        ++sleeps_;
                        return OkStatus();
                      }};
    return awaitPullRequestRerun(ctx_, resolver, runName("r1"), kHead, "acme/app#12", pr, before, clock);
  }
  std::chrono::system_clock::time_point now_{};
  int sleeps_ = 0;
};

TEST_F(RerunWait, FollowsTheFreshRunOfTheSameHead) {
  // The first look finds r1, the Run being rerun, which costs one sleep; the second finds r2 at
  // the same head and ends the wait.
  look(prRun("r1", kHead));
  look(prRun("r2", kHead));
  auto got = wait();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->name(), runName("r2"));
  EXPECT_EQ(sleeps_, 1);
}

TEST_F(RerunWait, ANewerHeadMeansTheRerunWasDropped) {
  look(prRun("r3", kNewHead));
  auto got = wait();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "acme/app#12 moved to bbbbbbbbbbbb before its rerun at aaaaaaaaaaaa started, so the platform dropped the "
            "rerun; follow the new head with: zolva checks status acme/app#12 --watch");
  EXPECT_EQ(sleeps_, 0) << "the first look comes before any wait";
}

TEST_F(RerunWait, TheChecksOwnAnswerEndsTheWait) {
  // The check had id 7 before the rerun. Both cases report id 8 while the newest Run is still r1,
  // so the changed id is what marks the report as the rerun's own answer.
  zolva::runs::ReporterAggregate before{7, "completed", runName("r1"), "", "", false};
  struct Case {
    std::string name;
    json reporter;
    std::string want;
  } cases[] = {
      {"no Run",
       {{"id", 8}, {"status", "completed"}, {"details", {{"title", "Merge conflict"}, {"error", "src/a.go\nsrc/b.go\n"}}}},
       "the rerun of acme/app#12 at aaaaaaaaaaaa started no Run; its check says:\n  Merge conflict\n  src/a.go\n  "
       "src/b.go"},
      {"a base without checks",
       {{"id", 8}, {"status", "completed"}, {"details", {{"runName", runName("r1")}, {"unstaged", true}}}},
       "the rerun of acme/app#12 at aaaaaaaaaaaa started no Run: the base it merges onto has no sandbox checks for "
       "pull requests, so nothing can run, and its check shows " +
           runName("r1") + "'s result again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = fresh();
    ASSERT_TRUE(f);
    // wait() reads client_, so swapping it points the wait at this case's own fake. The swap back
    // comes before the assertions, since a failing ASSERT leaves the test at once and `f` takes
    // the client it holds with it.
    std::swap(client_, f->client);
    auto got = [&] {
      f->fake.Answer("ListWorkflowRuns", std::string(kPR) + "@",
                     json{{"workflow_runs",
                           {{{"name", runName("r1") + "/workflowRuns/w1"},
                             {"run", runName("r1")},
                             {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}}}}}}
                         .dump());
      f->fake.Answer("GetRun", runName("r1"), prRun("r1", kHead, c.reporter).dump());
      return wait(before);
    }();
    std::swap(client_, f->client);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST_F(RerunWait, TimesOutAfterFiveMinutesNamingAPendingCheck) {
  // Completed before and still, with the same id: no change, so the wait
  // runs to its end; the pending check's title is the note.
  look(prRun("r1", kHead, {{"id", 7}, {"status", "completed"}, {"details", {{"runName", runName("r1")}}}}));
  // Same id, status and Run name as the scripted report, so no look shows a change. One scripted
  // look serves the whole wait, as the fake repeats its last answer.
  zolva::runs::ReporterAggregate before{7, "completed", runName("r1"), "", "", false};
  auto got = wait(before);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "no Run of acme/app#12 started within 5m0s: the platform reruns a pull request's checks only while it is "
            "open at the head they ran; see zolva checks status acme/app#12");
  // Sixty sleeps across five minutes come to 300 s / 60 = 5 s a look.
  EXPECT_EQ(sleeps_, 60);

  auto f = fresh();
  ASSERT_TRUE(f);
  std::swap(client_, f->client);
  f->fake.Answer("ListWorkflowRuns", std::string(kPR) + "@",
                 json{{"workflow_runs",
                       {{{"name", runName("r1") + "/workflowRuns/w1"},
                         {"run", runName("r1")},
                         {"context", {{"trigger", "TRIGGER_PRESUBMIT"}}}}}}}
                     .dump());
  f->fake.Answer("GetRun", runName("r1"),
                 prRun("r1", kHead, {{"id", 9}, {"status", "queued"}, {"details", {{"title", "Waiting \"mergeable\""}}}})
                     .dump());
  // The first wait left now_ five minutes on; the second starts again from zero. sleeps_ is not
  // reset, and is not checked again below.
  now_ = {};
  auto pending = wait();
  std::swap(client_, f->client);
  ASSERT_FALSE(pending.ok());
  // The title holds quotation marks of its own, which the message must show escaped inside the
  // quoted note.
  EXPECT_NE(pending.error().Message().find("within 5m0s; its check says \"Waiting \\\"mergeable\\\"\": the platform"),
            std::string::npos)
      << pending.error().Message();
}

}  // namespace
}  // namespace zolva::commands::checks
