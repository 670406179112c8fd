// The proof loop against the stateful plane fake on 127.0.0.1: its end
// states, what each stored document and run request carried, and the
// bounded wait.
#include <gtest/gtest.h>

#include "checks/migrator/loop/internal.h"
#include "checks/migrator/loop/loop.h"
#include "platform/connection/connection.h"
#include "primitives/auth/credentials.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/proofplane/proof_plane.h"

namespace zolva::migrator::loop {
namespace {

namespace pp = ::zolva::fake::proofplane;
namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;

// Holds the scheme together with the token, because the fake compares it with the whole
// authorization value of a call.
constexpr char kBearer[] = "Bearer sandbox-token";
constexpr char kParent[] = "instances/0123456789abcdef0123456789abcdef01234567";
constexpr char kRepo[] = "https://github.com/acme/widget";
constexpr char kRev[] = "1111111111111111111111111111111111111111";

// Hands out a prepared draft: a copy each time, or (`once`) the draft
// itself, made before the loop's budget.
class draftSource : public migrator::Source {
 public:
  explicit draftSource(Draft d, bool once = false) : draft_(std::move(d)), once_(once) {}
  // Ignores the context and the tree. With `once` the stored draft is moved out, so such a source
  // can answer a single Discover; otherwise it stays intact and the same source can serve several
  // runs, each starting from the unrepaired draft.
  Result<Draft> Discover(const Context&, files::TreeFS&) override {
    if (once_) return std::move(draft_);
    return draft_;
  }
  std::string Name() const override { return "github-actions"; }

 private:
  Draft draft_;
  bool once_;
};

// A job as conversion drafts it: external network, no egress, one step.
workflowpb::Job job(const std::string& script = "go test ./...") {
  workflowpb::Job j;
  j.set_network(workflowpb::NETWORK_MODE_EXTERNAL);
  for (const std::string& w : ShellStep(script)) j.add_steps()->add_cmd(w);
  return j;
}

// Fills in the jobs only. The ledger stays empty, so entries found in it after a run were added by
// the loop, and an empty map gives the draft with nothing to migrate.
Draft draftOf(std::map<std::string, workflowpb::Job> jobs) {
  Draft d;
  for (auto& [name, j] : jobs) (*d.Workflow.mutable_jobs())[name] = j;
  return d;
}

// Gives the same answer to every request and keeps the requests, so a test can check what the loop
// told the repairer about the failure.
class rewriter : public DocumentRepairer {
 public:
  // The type is qualified because the method Repair hides its name inside this class.
  loop::Repair answer;
  std::vector<RepairRequest> asked;
  int documents = 0;
  Result<loop::Repair> Repair(const Context&, const RepairRequest& r) override {
    asked.push_back(r);
    return answer;
  }
  // Counts the calls and drops the document itself.
  void SetDocument(const workflowpb::Workflow&) override { ++documents; }
};

class LoopTest : public ::testing::Test {
 protected:
  // Each test gets its own plane, server and client, so scripts and recorded calls do not carry
  // over between tests. A fatal assertion here keeps the test body from running with a null
  // client.
  void SetUp() override {
    plane_.ExpectBearer(kBearer);
    plane_.ExpectParent(kParent);
    server_ = fake::StartFakePlatform({plane_.workflows(), plane_.workflowRuns()});
    ASSERT_TRUE(server_);
    auto conn = platform::connection::Dial(server_->url(), {auth::NewFromToken(kBearer), "zolva-test", "", false});
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    runs_ = NewRunsClient(*conn);
    // The tree is opened because Inputs refuses a null one; the draft source never looks at it.
    tree_ = std::move(*files::OpenTreeFS("/"));
  }

  // Builds the smallest valid Inputs. It holds plain pointers to the source and the tree, so both
  // must outlive the run. MaxProves is left at its default, the poll interval is short to keep
  // tests quick, and the 20 second limit stops a stuck run from hanging the suite.
  Inputs inputs(draftSource& source) {
    Inputs in;
    in.Repository = kRepo;
    in.Revision = kRev;
    in.Tree = tree_.get();
    in.Source = &source;
    in.Runs = runs_;
    in.Parent = kParent;
    in.PollInterval = std::chrono::milliseconds(5);
    in.WaitLimit = std::chrono::seconds(20);
    return in;
  }

  // Members are destroyed in reverse order: the client goes before the server, and the server
  // before the plane whose services it exposes. Keep the plane declared ahead of the server.
  pp::ProofPlane plane_;
  std::unique_ptr<fake::ScriptedServer> server_;
  std::shared_ptr<RunsClient> runs_;
  std::unique_ptr<files::TreeFS> tree_;
  Context ctx_ = Context::Background();
};

// A green run is not enough for a job that drafted no egress: the first run lets all hosts through
// and records what was used, and the second proves the job with just the drafted list.
TEST_F(LoopTest, ObserveRunAdoptsTheDraftedEgressAndAnEnforcingRunProvesIt) {
  workflowpb::Job test = job();
  // The input names the repository under test without a ref, which is the case the loop has to
  // pin.
  auto* in = test.add_inputs();
  in->set_path("src");
  in->mutable_git()->set_repo(kRepo);
  draftSource source(draftOf({{"test", test}, {"lint", job("make lint")}}));
  // The suggestions hold one host in three forms of noise: the wildcard must be dropped, and the
  // entry with a leading space must be trimmed and merged with the first. One name is left. The
  // two denials are reported beside it and do not block the run.
  plane_.Script({.jobs = {{.name = "test", .suggested_egress = {"proxy.golang.org", "*", " proxy.golang.org"}, .denied = 2}}});
  auto out = loop::Run(ctx_, inputs(source));
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_FALSE(out->Blocked);
  // Only the observe run has a script; the enforcing run follows without one and comes out green.
  EXPECT_EQ(out->Proves, 2);
  auto stored = plane_.Stored();
  ASSERT_EQ(stored.size(), 2u);
  // The observe run widened both jobs; the enforcing one sends the drafted
  // list, and a job that drafted none without a network mode.
  for (const char* name : {"test", "lint"}) {
    EXPECT_EQ(stored[0].jobs().at(name).egress(0), "*");
    EXPECT_EQ(stored[0].jobs().at(name).egress_policy(), workflowpb::EGRESS_VIOLATION_DENY);
  }
  EXPECT_EQ(std::vector<std::string>(stored[1].jobs().at("test").egress().begin(), stored[1].jobs().at("test").egress().end()),
            std::vector<std::string>{"proxy.golang.org"});
  EXPECT_EQ(stored[1].jobs().at("test").network(), workflowpb::NETWORK_MODE_EXTERNAL);
  EXPECT_EQ(stored[1].jobs().at("lint").network(), workflowpb::NETWORK_MODE_UNSPECIFIED);
  // The network mode is cleared in the document that is sent, not in the draft, so the emitted
  // file keeps the mode the job was drafted with.
  EXPECT_EQ(out->Draft->Workflow.jobs().at("lint").network(), workflowpb::NETWORK_MODE_EXTERNAL);
  // The self-repository input is pinned to the commit under proof.
  EXPECT_EQ(stored[0].jobs().at("test").inputs(0).git().ref(), kRev);
  for (const auto& req : plane_.Created()) {
    EXPECT_EQ(req.source_context().repository(), kRepo);
    EXPECT_EQ(req.source_context().revision(), kRev);
    // The input digest of each request repeats the digest of the stored document, which ties the
    // run to exactly that text.
    EXPECT_EQ(req.input_digest().hash(), req.workflow_digest().hash());
  }
  ASSERT_TRUE(out->Observe);
  EXPECT_EQ(out->Observe->RunName, "r1");
  // Jobs come back sorted by name, so lint is at index 0 and test at index 1, whatever the order
  // in the draft.
  ASSERT_EQ(out->Observe->Jobs.size(), 2u);
  EXPECT_EQ(out->Observe->Jobs[1].Job, "test");
  EXPECT_EQ(out->Observe->Jobs[1].Denied, 2);
  EXPECT_NE(out->Body.find("- `test`: `proxy.golang.org` (plus 2 observation(s) the netstack refused"),
            std::string::npos)
      << out->Body;
  EXPECT_NE(out->Body.find("- `lint`: nothing by name\n"), std::string::npos);
  // The flag is assigned, not accumulated, so when several egress entries exist the last one
  // decides.
  bool carried = false;
  for (const Entry& e : out->Draft->Ledger.Carried)
    if (e.Construct == "egress")
      carried = e.Reason == "the recorder saw denied traffic; allowlist drafted from the egress recorded on observe run "
                            "r1; the emitted file enforces it";
  EXPECT_TRUE(carried);
  for (const auto& call : plane_.Calls()) EXPECT_EQ(call.authorization, kBearer) << call.method;
}

// Being blocked is a regular outcome: Run succeeds and fills Blocked with phase, job, reason and
// detail. Phases that concern the whole document leave the job empty.
TEST_F(LoopTest, EndStates) {
  struct Case {
    std::string name;
    std::map<std::string, workflowpb::Job> jobs;
    std::vector<pp::ScriptedRun> script;
    // Zero selects the default budget, as the cases with 0 that still reach a proof show. A
    // negative value is exhausted before the first run, hence 0 proofs for -1.
    int maxProves;
    std::string phase, blockedJob, reason, detail;
    int proves;
  } cases[] = {
      {"nothing drafted", {}, {}, 0, "discover", "", "the source found nothing to migrate; see the ledger", "", 0},
      {"negative budget", {{"test", job()}}, {}, -1, "budget", "",
       "proof budget of -1 run(s) exhausted before every job was green", "", 0},
      {"red without a repairer",
       {{"test", job()}},
       {{.jobs = {{.name = "test", .outcome = verdict::OUTCOME_FAILED, .exit_code = 2, .log = "--- FAIL: TestX\n"}}}},
       0, "repair", "test", "job \"test\" failed and no repairer is configured", "--- FAIL: TestX\n", 1},
      {"a log the plane lacks",
       {{"test", job()}},
       {{.jobs = {{.name = "test", .outcome = verdict::OUTCOME_ERRORED, .has_log = false}}}},
       0, "repair", "test", "job \"test\" failed and no repairer is configured", "", 1},
      {"an errored run",
       {{"test", job()}},
       {{.error = "scheduler lost the run"}},
       0, "prove", "", "the proof run errored", "scheduler lost the run", 1},
      {"an errored run with a red job is red",
       {{"test", job()}},
       {{.jobs = {{.name = "test", .outcome = verdict::OUTCOME_FAILED, .log = "boom"}}, .error = "job failed"}},
       0, "repair", "test", "job \"test\" failed and no repairer is configured", "boom", 1},
      {"an unfixable refusal",
       {{"test", job()}},
       {{.refuse = {{"workflow", "quota", "over quota"}}}},
       0, "prove", "", "the control plane refused the document and no mechanical fix applies",
       "quota: workflow: over quota", 1},
      {"every job refused",
       {{"test", job()}},
       {{.refuse = {{"jobs.test.steps", "steps", "unsupported"}}}},
       0, "prove", "", "every job was refused by the control plane; see the ledger", "", 1},
      {"budget spent on red runs",
       {{"test", job()}},
       {{.jobs = {{.name = "test", .outcome = verdict::OUTCOME_FAILED, .log = "red"}}}},
       1, "budget", "", "proof budget of 1 run(s) exhausted before every job was green", "=== job: test ===\nred\n", 1},
  };
  for (const auto& c : cases) {
    // A plane per case keeps the count of created runs and any unused script from reaching the
    // next case.
    pp::ProofPlane plane;
    auto server = fake::StartFakePlatform({plane.workflows(), plane.workflowRuns()});
    ASSERT_TRUE(server);
    auto conn = platform::connection::Dial(server->url(), {auth::NewFromToken(kBearer), "", "", false});
    ASSERT_TRUE(conn.ok());
    // Scripts are queued in order, one for each run the loop requests.
    for (const auto& s : c.script) plane.Script(s);
    draftSource source(draftOf(c.jobs));
    Inputs in = inputs(source);
    // inputs() fills in the client of the fixture, so it has to be replaced here or the case would
    // talk to the wrong plane.
    in.Runs = NewRunsClient(*conn);
    in.MaxProves = c.maxProves;
    auto out = loop::Run(ctx_, in);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().Message();
    ASSERT_TRUE(out->Blocked) << c.name;
    EXPECT_EQ(out->Blocked->Phase, c.phase) << c.name;
    EXPECT_EQ(out->Blocked->Job, c.blockedJob) << c.name;
    EXPECT_EQ(out->Blocked->Reason, c.reason) << c.name;
    EXPECT_EQ(out->Blocked->Detail, c.detail) << c.name;
    EXPECT_EQ(out->Proves, c.proves) << c.name;
    // A refused document also uses up budget: both refusal cases expect one proof and one recorded
    // request, although no job ran.
    EXPECT_EQ(plane.Created().size(), static_cast<size_t>(c.proves)) << c.name;
    EXPECT_NE(out->Body.find("**Blocked in the " + c.phase + " phase**"), std::string::npos) << c.name;
  }
}

// Drafting, pinning and linting take what a read of the workflows may:
// a draft past it ends the loop with the refusal under the draft's name,
// before any document is stored.
TEST_F(LoopTest, ADraftPastItsBudgetIsRefusedBeforeAnythingIsStored) {
  // Handed over whole: a copy made inside the budget would throw inside
  // protobuf's map copy, which leaks what it had made.
  draftSource source(draftOf({{"test", job("echo " + std::string(size_t{40} << 20, 'x'))}}), true);
  Inputs in = inputs(source);
  // The name is used as the subject of the error message, so the user reads which document was too
  // large.
  in.DraftName = "the draft of the workflows";
  auto out = loop::Run(ctx_, in);
  ASSERT_FALSE(out.ok());
  // The one script is 40 MiB, or 41,943,040 bytes, so it passes the 36 MiB limit by itself,
  // however little the rest of the draft takes.
  EXPECT_EQ(out.error().Message(), "the draft of the workflows needs more memory than 36 MiB to read");
  EXPECT_TRUE(plane_.Stored().empty());
  EXPECT_TRUE(plane_.Created().empty());
}

// A refusal that points at a job's outputs has a mechanical fix: drop them, flag the loss in the
// ledger and submit again without asking a repairer.
TEST_F(LoopTest, ARefusedOutputIsStrippedAndTheResubmissionCounts) {
  workflowpb::Job test = job();
  (*test.mutable_outputs())["version"].set_path("out/version");
  draftSource source(draftOf({{"test", test}}));
  // The three fields are the path, the rule and the message. The path tells the loop which job and
  // which part of it to strip.
  plane_.Script({.refuse = {{"jobs.test.outputs", "outputs", "outputs are not lowered"}}});
  auto out = loop::Run(ctx_, inputs(source));
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_FALSE(out->Blocked);
  EXPECT_EQ(out->Proves, 3);  // refused, observe, enforcing
  auto stored = plane_.Stored();
  ASSERT_EQ(stored.size(), 3u);
  // The first document still has the output and the second does not, so the strip happened between
  // the refusal and the resubmission.
  EXPECT_EQ(stored[0].jobs().at("test").outputs_size(), 1);
  EXPECT_EQ(stored[1].jobs().at("test").outputs_size(), 0);
  ASSERT_FALSE(out->Draft->Ledger.Flagged.empty());
  // The flag keeps the plane's own message in both reason and detail, and its site is the job
  // name, which lets the renderer place the note above that job.
  const Entry& flag = out->Draft->Ledger.Flagged.back();
  EXPECT_EQ(flag.Reason, "job outputs dropped; outputs are not lowered");
  EXPECT_EQ(flag.Detail, "jobs.test.outputs: outputs are not lowered");
  EXPECT_EQ(flag.Site, "test");
}

// Covers both ends of a repair: one that is applied and proven again, and one that is rejected
// because it would open the network too far.
TEST_F(LoopTest, ARepairIsAppliedAndReproven) {
  draftSource source(draftOf({{"test", job()}}));
  plane_.Script({.jobs = {{.name = "test", .outcome = verdict::OUTCOME_FAILED, .exit_code = 3, .log = "no gcc"}}});
  rewriter fix;
  // The answer holds the job, its new steps, the packages, the egress and a rationale. The last
  // field of the step asks for bash as its shell, which affects both the command and the package
  // list checked below.
  fix.answer = {"test", {{"build", "", "apt-get moo && make", "bash"}}, {"gcc"}, {"deb.debian.org"}, "install gcc"};
  Inputs in = inputs(source);
  // The pointer is borrowed, so the repairer must live until Run returns.
  in.Repairer = &fix;
  auto out = loop::Run(ctx_, in);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_FALSE(out->Blocked);
  EXPECT_EQ(out->Repairs, 1);
  ASSERT_EQ(fix.asked.size(), 1u);
  // One repair means one SetDocument call, matching the single request.
  EXPECT_EQ(fix.documents, 1);
  EXPECT_EQ(fix.asked[0].LogTail, "no gcc");
  EXPECT_EQ(fix.asked[0].ExitCode, 3);
  auto stored = plane_.Stored();
  // The failing document and the repaired one are all that is stored: the repaired run settles the
  // job, with no further run after it.
  ASSERT_EQ(stored.size(), 2u);
  const auto& repaired = stored[1].jobs().at("test");
  EXPECT_EQ(repaired.steps(0).cmd(0), "bash");
  // The answer listed only gcc. bash joins the packages because the new step runs under it and
  // would otherwise have no shell to start.
  EXPECT_EQ(std::vector<std::string>(repaired.environment().packages().begin(), repaired.environment().packages().end()),
            (std::vector<std::string>{"bash", "gcc"}));
  EXPECT_NE(out->Body.find("in 2 run(s), with 1 repair(s)."), std::string::npos) << out->Body;

  // A /16 covers 65,536 addresses and the limit of /24 covers 256. The repair is judged before it
  // is used, so the loop ends blocked instead of proving a job with that range.
  rewriter wide;
  wide.answer = {"test", {{"", "", "make", ""}}, {}, {"10.0.0.0/16"}, "open the network"};
  // A new plane is needed for a second failing first run. The source copies its draft on each
  // Discover, so this run starts without the changes of the first repair.
  pp::ProofPlane plane;
  plane.Script({.jobs = {{.name = "test", .outcome = verdict::OUTCOME_FAILED, .log = "net"}}});
  auto server = fake::StartFakePlatform({plane.workflows(), plane.workflowRuns()});
  auto conn = platform::connection::Dial(server->url(), {auth::NewFromToken(kBearer), "", "", false});
  in.Runs = NewRunsClient(*conn);
  in.Repairer = &wide;
  auto rejected = loop::Run(ctx_, in);
  ASSERT_TRUE(rejected.ok()) << rejected.error().Message();
  ASSERT_TRUE(rejected->Blocked);
  EXPECT_EQ(rejected->Blocked->Reason,
            "the repair was rejected: egress[0] \"10.0.0.0/16\": a /16 range is wider than a repair may add (narrowest "
            "is /24); name the hosts the log shows");
  // The detail joins the rationale and the log tail, so a reader can weigh the rejected idea
  // against the failure it answered.
  EXPECT_EQ(rejected->Blocked->Detail, "rationale: open the network\n\nlog tail:\nnet");
}

TEST_F(LoopTest, InputsAreCheckedInOrderAndAWaitIsBounded) {
  draftSource source(draftOf({{"test", job()}}));
  // The first three edits break two inputs at once, and the error names the earlier one. This
  // fixes the order Source, Runs, Tree, Parent; changing the order of the checks would change the
  // messages.
  struct Case {
    std::function<void(Inputs&)> edit;
    std::string err;
  } cases[] = {
      {[](Inputs& in) { in.Source = nullptr; in.Runs = nullptr; }, "inputs: Source is required"},
      {[](Inputs& in) { in.Runs = nullptr; in.Tree = nullptr; }, "inputs: Runs is required"},
      {[](Inputs& in) { in.Tree = nullptr; in.Parent = ""; }, "inputs: Tree is required"},
      {[](Inputs& in) { in.Parent = ""; }, "inputs: Parent is required"},
      {[](Inputs& in) { in.PollInterval = -std::chrono::seconds(1); }, "inputs: PollInterval must not be negative"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one edit does not leak into the next.
    Inputs in = inputs(source);
    c.edit(in);
    auto out = loop::Run(ctx_, in);
    ASSERT_FALSE(out.ok()) << c.err;
    EXPECT_EQ(out.error().Message(), c.err);
  }
  // Validation ends before the first call, so bad inputs leave nothing stored on the plane.
  EXPECT_TRUE(plane_.Calls().empty());

  plane_.Script({.never_done = true});
  Inputs in = inputs(source);
  // With a 5 ms poll interval, 200 ms leaves room for many polls. The limit is reported as an
  // error and not as a blocked outcome, since nothing is known about the jobs.
  in.WaitLimit = std::chrono::milliseconds(200);
  auto out = loop::Run(ctx_, in);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "getting run r1: not done after 200ms");
  // At least two reads show that the loop kept polling and did not give up after the first
  // unfinished answer.
  EXPECT_GE(plane_.Calls("GetWorkflowRun").size(), 2u);

  // A cancelled command ends the loop with an error, not an outcome.
  auto [cancelled, cancel] = WithCancel(ctx_);
  cancel();
  auto stopped = loop::Run(cancelled, inputs(source));
  ASSERT_FALSE(stopped.ok());
}

// The keys have the form workflow / job. Replay has to build the same string from a job's origin
// to find its conclusion, so CI and test must give "CI / test".
class recorded : public History {
 public:
  int asked = 0;
  Result<std::map<std::string, std::string>> Conclusions(const Context&, const std::string& head) override {
    // This one head stands for a history that cannot be read; the other heads share the same
    // conclusions.
    if (head == "bad") return NewError("rate limited");
    return std::map<std::string, std::string>{{"CI / test", "failure"}, {"CI / lint", "success"}};
  }
  Result<std::vector<std::string>> MergedHeads(const Context&, int n) override {
    // Keeps the requested count but returns three heads regardless, one more than the replay below
    // may prove.
    asked = n;
    return std::vector<std::string>{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc"};
  }
};

TEST_F(LoopTest, ReplayComparesEachJobWithItsRecordedConclusion) {
  // extra gets no origin, so there is no recorded conclusion to compare it with and its agreement
  // must be unknown, not a mismatch.
  Draft d = draftOf({{"test", job()}, {"lint", job()}, {"extra", job()}});
  d.SetOrigin("test", {"ci.yml", "test", "CI", "test"});
  d.SetOrigin("lint", {"ci.yml", "lint", "CI", "lint"});
  recorded history;
  // The scripts follow the order of the heads: the first head runs with a failing test job, the
  // second is refused outright.
  plane_.Script({.jobs = {{.name = "test", .outcome = verdict::OUTCOME_FAILED}}});
  plane_.Script({.refuse = {{"jobs.lint", "job_name", "no"}}});
  // The empty list of heads makes Replay ask the history for merged ones. The 2 is the proof
  // budget, which is why the third head ends up in Truncated.
  ReplayInputs in{kRepo, kRev, {}, 0, &d, runs_, kParent, &history, 2, std::chrono::milliseconds(5),
                  std::chrono::seconds(20), [](const std::string& run) { return "https://runs.test/" + run; }};
  auto report = Replay(ctx_, in);
  ASSERT_TRUE(report.ok()) << report.error().Message();
  // No input holds a 5, so this count is chosen by Replay.
  EXPECT_EQ(history.asked, 5);
  EXPECT_EQ(report->Proves, 2);
  ASSERT_EQ(report->PerRef.size(), 2u);
  const RefResult& first = report->PerRef[0];
  EXPECT_EQ(first.RunURL, "https://runs.test/r1");
  // The results are sorted by name: extra, lint, test.
  ASSERT_EQ(first.Jobs.size(), 3u);
  EXPECT_EQ(first.Jobs[0].Job, "extra");
  EXPECT_EQ(first.Jobs[0].Agreement, "unknown");
  EXPECT_EQ(first.Jobs[1].Agreement, "agree");     // lint passed, recorded success
  // Agreement compares outcomes and does not ask for green: a job that fails here and failed in
  // the record agrees.
  EXPECT_EQ(first.Jobs[2].Agreement, "agree");     // test failed, recorded failure
  EXPECT_EQ(first.Jobs[2].Recorded, "failure");
  // A refusal is stored on its own head and the replay goes on, so one bad commit does not cost
  // the results of the others.
  EXPECT_EQ(report->PerRef[1].Error, "the control plane refused the proven document: job_name: jobs.lint: no");
  // The totals come from the first head alone, two agreeing and one unknown; the refused head has
  // no job results to add.
  EXPECT_EQ(report->Summary.Agree, 2);
  EXPECT_EQ(report->Summary.Unknown, 1);
  EXPECT_EQ(report->Truncated, std::vector<std::string>{"cccccccccccccccc"});
  // The revision sent is the replayed head, not the revision given in the inputs, and a refused
  // request is recorded as well.
  EXPECT_EQ(plane_.Created()[1].source_context().revision(), "bbbbbbbbbbbbbbbb");
  EXPECT_NE(report->Markdown().find("[r1](https://runs.test/r1)"), std::string::npos);

  // Given heads replace the merged ones. A history that cannot be read fails the whole replay,
  // unlike a refusal, which stays with its head.
  in.Heads = {"bad"};
  auto failed = Replay(ctx_, in);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "reading recorded conclusions for bad: rate limited");
  // The unreadable head is still set, yet the missing draft is what gets reported, so the inputs
  // are checked before the history is read.
  in.Draft = nullptr;
  EXPECT_EQ(Replay(ctx_, in).error().Message(), "replay: Draft is required");
}

}  // namespace
}  // namespace zolva::migrator::loop
