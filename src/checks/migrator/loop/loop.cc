// The proof loop: discover, pin, lint, then prove in a bounded series of
// runs until every job is green or the loop is blocked.
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include "base/gotext.h"
#include "base/parse_budget.h"
#include "checks/migrator/loop/internal.h"
#include "checks/runs/create.h"
#include "checks/runs/egress.h"
#include "checks/runs/logs.h"
#include "frame/logger.h"

namespace zolva::migrator::loop {
namespace {

namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;

// The placeholder repository job conversion writes when the source knows
// none.
constexpr char kPlaceholderRepo[] = "https://github.com/OWNER/REPO";
constexpr char kWildcard[] = "*";

// Protobuf map iteration has no fixed order, so the names are sorted. Ledger entries and the
// widened list written from this walk come out in the same order for the same document.
std::vector<std::string> jobNames(const workflowpb::Workflow& doc) {
  std::vector<std::string> names;
  for (const auto& [name, job] : doc.jobs()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Both halves matter: a job with external network and a drafted list is already fenced and is left
// as it stands. An empty list on an external job is what the observe run has to fill.
bool unfenced(const workflowpb::Job& job) {
  return job.network() == workflowpb::NETWORK_MODE_EXTERNAL && job.egress_size() == 0;
}

// The presence of the error field is not enough, since a present but blank error (code 0, empty
// message) counts as no error.
bool runErrored(const wr::WorkflowRun& run) {
  return run.has_error() && (run.error().code() != 0 || !run.error().message().empty());
}

// A job whose dependency failed is not red: the job it waited for carries the failure, and
// repairing the dependent would spend a repair call on steps that did not run. Outcomes other than
// these two, an unset one included, are red.
bool red(int outcome) { return outcome != verdict::OUTCOME_PASSED && outcome != verdict::OUTCOME_DEPENDENCY_FAILED; }

// Holds the state of one proof. Results are written straight into the caller's Outcome, and a
// block is signalled by setting out_.Blocked while returning OkStatus, so a caller of draftAndLint
// or repair has to check both. A non-OK Status is kept for calls that failed. draft() and doc()
// dereference out_.Draft and may be used only once Discover has filled it.
class runner {
 public:
  runner(const Context& ctx, Inputs in, Outcome& out)
      : ctx_(ctx), in_(std::move(in)), out_(out),
        plane_{in_.Runs, in_.Parent, in_.Repository, in_.PollInterval, in_.WaitLimit} {}

  Status run();

 private:
  Status draftAndLint();
  migrator::Draft& draft() { return *out_.Draft; }
  workflowpb::Workflow& doc() { return out_.Draft->Workflow; }
  // Detail is computed from the parts after they have moved into b, so the flat text and the parts
  // cannot differ. A second call would replace the first block, which is why callers return right
  // after blocking.
  void block(std::string phase, std::string job, std::string reason, std::vector<Evidence> parts = {}) {
    Blocked b{std::move(phase), std::move(job), std::move(reason), "", std::move(parts)};
    b.Detail = detailOf(b.Parts);
    out_.Blocked = std::move(b);
  }
  // A part {"build", "x"} becomes "=== job: build ===" and "x" on lines of their own, while a part
  // with an empty Job is added verbatim without a header or newline.
  static std::string detailOf(const std::vector<Evidence>& parts) {
    std::string detail;
    for (const Evidence& e : parts)
      detail += e.Job.empty() ? e.Text : fmt::format("=== job: {} ===\n{}\n", e.Job, e.Text);
    return detail;
  }
  // The tails belong to the last recorded run, so a budget block shows the jobs that were red
  // then. The result is empty when no run was recorded or the last one had no red job.
  std::vector<Evidence> redDetail() const {
    std::vector<Evidence> parts;
    for (const auto& [job, tail] : tails_) parts.push_back({job, tail});
    return parts;
  }
  // One job's tail as a block's detail: the tail itself, without a header.
  std::vector<Evidence> tailOf(const std::string& job) const {
    auto it = tails_.find(job);
    return {{"", it == tails_.end() ? "" : it->second}};
  }

  void bindSelfRepo();
  std::pair<workflowpb::Workflow, std::vector<std::string>> widen() const;
  workflowpb::Workflow enforcing() const;
  Result<std::vector<std::string>> record(const wr::WorkflowRun& run);
  void observe(const wr::WorkflowRun& run, const std::vector<std::string>& widened);
  bool applyEgress(const wr::WorkflowRun& run, bool observeRun);
  Status repair(const std::string& job, const std::string& runName);

  const Context& ctx_;
  // in_ must stay declared before plane_: members are initialised in declaration order, and plane_
  // is built from in_ after the constructor argument has been moved away.
  Inputs in_;
  Outcome& out_;
  Plane plane_;
  // Jobs whose recorded egress has been taken up once. Later runs skip them, so changing
  // recordings cannot keep the loop proving again without end.
  std::set<std::string> adopted_;
  // Log tails of the red jobs of the latest recorded run, by job name; record() clears and refills
  // it.
  std::map<std::string, std::string> tails_;
  std::string lastRun_;
};

// Pins inputs of the repository itself to the revision under proof. An input that already names a
// ref or another repository is left alone, and without a revision nothing is pinned. The parity
// replay depends on this: repin() finds the inputs to move by exactly this pair of repository and
// revision.
void runner::bindSelfRepo() {
  if (in_.Revision.empty()) return;
  for (const std::string& name : jobNames(doc())) {
    workflowpb::Job& job = (*doc().mutable_jobs())[name];
    for (auto& input : *job.mutable_inputs()) {
      if (!input.has_git()) continue;
      auto* git = input.mutable_git();
      if (!git->ref().empty() || (git->repo() != in_.Repository && git->repo() != kPlaceholderRepo)) continue;
      git->set_repo(in_.Repository);
      git->set_ref(in_.Revision);
      draft().Ledger.Carry({"inputs", "git ref", in_.Revision, "self-repository input pinned to the commit under proof",
                            name});
    }
  }
}

// Builds the document of the observe run on a copy, so the wildcard does not enter the draft. A
// job with external network and no egress gets "*" with violations denied, and its name is
// returned; other jobs are sent as drafted. An empty name list tells run() that there is nothing
// to observe.
std::pair<workflowpb::Workflow, std::vector<std::string>> runner::widen() const {
  workflowpb::Workflow copy = out_.Draft->Workflow;
  std::vector<std::string> widened;
  for (const std::string& name : jobNames(copy)) {
    workflowpb::Job& job = (*copy.mutable_jobs())[name];
    if (!unfenced(job)) continue;
    job.add_egress(kWildcard);
    job.set_egress_policy(workflowpb::EGRESS_VIOLATION_DENY);
    widened.push_back(name);
  }
  return {std::move(copy), std::move(widened)};
}

// Builds the document of an ordinary proof run. A job still unfenced here has no allowlist,
// because nothing adoptable was recorded for it, so its copy goes out without the external mode.
// Jobs with a list are unchanged, and the draft is not touched. The map is walked unsorted because
// no ledger entry depends on the order.
workflowpb::Workflow runner::enforcing() const {
  workflowpb::Workflow copy = out_.Draft->Workflow;
  for (auto& [name, job] : *copy.mutable_jobs()) {
    if (!unfenced(job)) continue;
    job.set_network(workflowpb::NETWORK_MODE_UNSPECIFIED);
    job.set_egress_policy(workflowpb::EGRESS_VIOLATION_UNSPECIFIED);
  }
  return copy;
}

// Merges the run into the proofs by job name: a job in this run replaces its older proof, and a
// job absent from it keeps the one it had. If build ran in runs 1 and 2 and lint in run 1, Proof
// ends with build from run 2 and lint from run 1. Returns the red jobs sorted and without
// duplicates, each with its tail fetched.
Result<std::vector<std::string>> runner::record(const wr::WorkflowRun& run) {
  std::map<std::string, JobProof> proofs;
  for (JobProof& p : out_.Proof) proofs[p.Job] = std::move(p);
  for (const wr::JobRun& job : run.jobs())
    proofs[job.name()] = {job.name(), run.name(), job.outcome(), job.exit_code(), job.log_digest()};
  // Old tails go first, or a job that has since turned green would still appear in the evidence of
  // a budget block.
  tails_.clear();
  out_.Proof.clear();
  std::vector<std::string> reds;
  for (auto& [name, proof] : proofs) {
    out_.Proof.push_back(proof);
  }
  std::set<std::string> redSet;
  for (const wr::JobRun& job : run.jobs())
    if (red(job.outcome())) redSet.insert(job.name());
  for (const std::string& name : redSet) {
    // A tail that cannot be read ends the whole proof with an error, since both the repairer and
    // the block evidence are built from it.
    ZOLVA_ASSIGN_OR_RETURN(std::string tail, fetchLogTail(ctx_, plane_, run.name(), name));
    tails_[name] = std::move(tail);
    reds.push_back(name);
  }
  return reds;
}

// Records what each widened job reached, then drafts the allowlists from it. It must run before
// any repair, so that the job shown to the repairer already carries its adopted list.
void runner::observe(const wr::WorkflowRun& run, const std::vector<std::string>& widened) {
  Observe o{run.name(), {}};
  for (const std::string& name : widened) {
    // A widened job that is absent from the run is still listed, with no egress and no denials.
    ObservedJob seen{name, {}, 0};
    for (const wr::JobRun& job : run.jobs()) {
      if (job.name() != name) continue;
      seen.Egress = runs::AdoptableEgress(job);
      seen.Denied = runs::RefusedTraffic(job.egress());
    }
    o.Jobs.push_back(std::move(seen));
  }
  out_.Observe = std::move(o);
  draft().Ledger.Ignore({run.name(), "observe",
                         fmt::format("egress: [{}], egressPolicy: EGRESS_VIOLATION_DENY", gotext::Quote(kWildcard)),
                         "the observe run's wide allowlist, a migrator-only step so the recorder could see what each "
                         "job reaches; the file carries the drafted lists and enforces",
                         gotext::Join(widened, ", ")});
  // The result is not needed: a green observe run is followed by an enforcing run whether or not a
  // list changed, and a red one goes to repair first.
  applyEgress(run, true);
}

// Adds recorded egress to the draft's lists and reports whether any list changed. After a proof
// run a true result makes run() prove again before it looks at red jobs, because a failure may
// have come from the list just widened.
bool runner::applyEgress(const wr::WorkflowRun& run, bool observeRun) {
  bool changed = false;
  for (const wr::JobRun& jobRun : run.jobs()) {
    auto it = doc().mutable_jobs()->find(jobRun.name());
    // A job that applyRefusals or a repair has removed from the draft is passed over here, as is
    // one already adopted.
    if (it == doc().mutable_jobs()->end() || adopted_.count(jobRun.name())) continue;
    std::vector<std::string> adoptable = runs::AdoptableEgress(jobRun);
    if (adoptable.empty()) continue;
    // Marked before the comparison below, so a job whose recording adds nothing new also counts as
    // adopted.
    adopted_.insert(jobRun.name());
    workflowpb::Job& job = it->second;
    std::vector<std::string> merged(job.egress().begin(), job.egress().end());
    merged.insert(merged.end(), adoptable.begin(), adoptable.end());
    merged = dedupe(std::move(merged));
    // The comparison is by position, and merged is sorted. A list ["a", "b"] with "a" recorded
    // stays equal and is skipped; ["b", "a"] becomes ["a", "b"] and counts as a change.
    if (std::equal(merged.begin(), merged.end(), job.egress().begin(), job.egress().end())) continue;
    job.clear_egress();
    for (const std::string& e : merged) job.add_egress(e);
    std::string reason = fmt::format("allowlist drafted from the egress recorded on {} run {}; the emitted file "
                                     "enforces it",
                                     observeRun ? "observe" : "proof", run.name());
    if (runs::RefusedTraffic(jobRun.egress()) > 0) reason = "the recorder saw denied traffic; " + reason;
    draft().Ledger.Carry({run.name(), "egress", gotext::Join(merged, ", "), reason, jobRun.name()});
    changed = true;
  }
  return changed;
}

// Asks the repairer for new steps, packages and egress for one job and puts the result into the
// draft. The job must exist in the draft, as at() does not tolerate a missing key. A failed call
// or a rejected repair becomes a block with OkStatus, and the draft then stays as it was.
Status runner::repair(const std::string& name, const std::string& runName) {
  const std::string tail = tails_.count(name) ? tails_.at(name) : "";
  std::string jobJSON;
  google::protobuf::util::JsonPrintOptions opts;
  if (auto st = google::protobuf::util::MessageToJsonString(doc().jobs().at(name), &jobJSON, opts); !st.ok())
    return Errorf("rendering job {}: {}", gotext::Quote(name), std::string(st.message()));
  // record() has already stored this run's exit code in Proof, so the value is the latest one for
  // the job; 0 stands when no proof is found.
  int32_t exit = 0;
  for (const JobProof& p : out_.Proof)
    if (p.Job == name) exit = p.ExitCode;
  // Set again before each repair because an earlier repair in the same round may have replaced the
  // document.
  if (auto* withDoc = dynamic_cast<DocumentRepairer*>(in_.Repairer)) withDoc->SetDocument(doc());
  auto fix = in_.Repairer->Repair(ctx_, {name, jobJSON, tail, exit, draft().Ledger.Markdown()});
  if (!fix.ok()) {
    block("repair", name, "the repairer failed: " + fix.error().Message(), {{"", tail}});
    return OkStatus();
  }
  // The repair is applied to a separate document, which replaces the draft only once it has no
  // problems.
  ZOLVA_ASSIGN_OR_RETURN(Repaired repaired, ApplyRepair(ctx_, doc(), name, &*fix));
  if (!repaired.Problems.empty()) {
    block("repair", name, "the repair was rejected: " + gotext::Join(repaired.Problems, "; "),
          {{"", "rationale: " + fix->Rationale + "\n\nlog tail:\n" + tail}});
    return OkStatus();
  }
  doc() = std::move(*repaired.Document);
  draft().Ledger.Carry({runName, "repair", fix->Rationale,
                        "steps/packages/egress edited by the repairer after a red proof run; re-proven", name});
  logging::InfoContextf(ctx_, "job {} repaired: {}", gotext::Quote(name), fix->Rationale);
  return OkStatus();
}

// Discovers the draft, pins it, renders it and lints it, in that order: pinning comes first so
// that the rendered and linted document is the one that will be proven. Finding no jobs, or
// refusals that lint could not fix, is a block, not an error.
Status runner::draftAndLint() {
  auto found = in_.Source->Discover(ctx_, *in_.Tree);
  if (!found.ok()) return Wrap(found.error(), in_.Source->Name() + ": discovering");
  // Stored before the check for jobs, so that an outcome blocked for having none still carries the
  // ledger its reason points to.
  out_.Draft = std::move(*found);
  if (doc().jobs().empty()) {
    block("discover", "", "the source found nothing to migrate; see the ledger");
    return OkStatus();
  }
  bindSelfRepo();
  // Rendered once here, under the draft's budget as the preview renders
  // it: a draft the preview would refuse is refused before any proof
  // stores it.
  if (Result<std::string> rendered = draft().YAML(); !rendered.ok()) return rendered.error();
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Refusal> left, lint(draft()));
  if (!left.empty())
    block("lint", "", "the document does not lower and no mechanical fix applies", {{"", joinRefusals(left)}});
  return OkStatus();
}

// Each round sends one document and ends in one of four ways: green, blocked, a changed draft that
// needs another round, or a failed call returned as an error. The first round observes when a job
// is unfenced; later ones enforce. Refusals are handled before outcomes, adopted egress before
// repairs, and repairs last because they have a budget of their own.
Status runner::run() {
  // The draft is made under the budget of a read of its workflows, which
  // grows with them and with the draft's checks (the source allows them),
  // and refused by name past it, before a proof stores anything.
  ZOLVA_RETURN_IF_ERROR(ReadWithinBudget(ParseBudget::Limit{ParseBudget::kBase}, in_.DraftName,
                                         [&] { return draftAndLint(); }));
  if (out_.Blocked) return OkStatus();
  auto budget = [&] {
    block("budget", "", fmt::format("proof budget of {} run(s) exhausted before every job was green", in_.MaxProves),
          redDetail());
  };
  bool observing = true;
  while (true) {
    // A refused document and the observe run each use up a round too. With the default of 6 and
    // one observe run, five rounds are left for enforcing and repairing.
    if (out_.Proves >= in_.MaxProves) {
      budget();
      return OkStatus();
    }
    ++out_.Proves;
    workflowpb::Workflow proved;
    std::vector<std::string> widened;
    if (observing) {
      std::tie(proved, widened) = widen();
      // With nothing widened the copy equals the draft and has no unfenced job, so this first run
      // already counts as an enforcing proof.
      observing = !widened.empty();
    } else {
      proved = enforcing();
    }
    ZOLVA_ASSIGN_OR_RETURN(Proved result, prove(ctx_, plane_, in_.Revision, proved));
    if (!result.Refusals.empty()) {
      // Fixes go into the draft, not into the copy that was sent. If the refused round was an
      // observing one, observing is still true and the next round widens the corrected draft
      // again.
      if (!applyRefusals(draft(), result.Refusals)) {
        block("prove", "", "the control plane refused the document and no mechanical fix applies",
              {{"", joinRefusals(result.Refusals)}});
        return OkStatus();
      }
      if (doc().jobs().empty()) {
        block("prove", "", "every job was refused by the control plane; see the ledger");
        return OkStatus();
      }
      continue;
    }
    const wr::WorkflowRun& run = result.Run;
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> reds, record(run));
    // An errored run that also has red jobs goes on to repair, since their logs say more than the
    // run's error. Without a red job there is nothing to repair, and the error must not pass for
    // green.
    if (runErrored(run) && reds.empty()) {
      block("prove", "", "the proof run errored", {{"", run.error().message()}});
      return OkStatus();
    }
    if (observing) {
      observe(run, widened);
      observing = false;
      // Green under the wildcard proves nothing about the drafted lists, so an enforcing run has
      // to follow.
      if (reds.empty()) continue;
    } else if (applyEgress(run, false)) {
      continue;
    }
    if (reds.empty()) return OkStatus();
    // Checked before any repair: with no round left, a repaired job could not be proven, and the
    // repair call would be wasted.
    if (out_.Proves >= in_.MaxProves) {
      budget();
      return OkStatus();
    }
    if (in_.Repairer == nullptr) {
      const std::string& first = reds.front();
      block("repair", first, fmt::format("job {} failed and no repairer is configured", gotext::Quote(first)),
            tailOf(first));
      return OkStatus();
    }
    // All red jobs are repaired before the next round, so several failures cost one proof run.
    // With a limit of 3 and four red jobs, three are repaired and the fourth blocks. The count
    // goes up before the call, so a failed call is counted as well.
    for (const std::string& name : reds) {
      if (out_.Repairs >= in_.MaxRepairs) {
        block("budget", name, fmt::format("repair budget of {} call(s) exhausted", in_.MaxRepairs), tailOf(name));
        return OkStatus();
      }
      ++out_.Repairs;
      ZOLVA_RETURN_IF_ERROR(repair(name, run.name()));
      if (out_.Blocked) return OkStatus();
    }
  }
}

}  // namespace

std::shared_ptr<RunsClient> NewRunsClient(const platform::connection::ConnectionPtr& conn) {
  return std::make_shared<RunsClient>(conn);
}

// Waits for the run under its own time limit inside the caller's context. Zero or negative limits
// and intervals fall back to the defaults, which also covers callers of Replay that leave them
// unset.
Result<wr::WorkflowRun> waitDone(const Context& ctx, const Plane& plane, const std::string& name) {
  Duration limit = plane.WaitLimit > Duration::zero() ? plane.WaitLimit : kDefaultWaitLimit;
  Duration poll = plane.PollInterval > Duration::zero() ? plane.PollInterval : kDefaultPollInterval;
  auto [bounded, cancel] = WithTimeout(ctx, limit);
  auto run = runs::WaitForWorkflowRun(bounded, *plane.Runs, name,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(poll));
  cancel();
  if (run.ok()) return run;
  // When the caller's own context has ended, its error is returned as it is, without blaming the
  // run.
  if (ctx.Done()) return ctx.Err();
  if (bounded.Done()) return Errorf("getting run {}: not done after {}", name, FormatDuration(limit));
  // The reader says it was waiting; the loop says which call failed.
  Error cause = run.error().Unwrap() ? run.error().Unwrap() : run.error();
  return Wrapf(cause, "getting run {}", name);
}

Result<std::string> fetchLogTail(const Context& ctx, const Plane& plane, const std::string& run,
                                 const std::string& job) {
  auto tail = runs::ReadLogTail(ctx, *plane.Runs, run, job);
  if (tail.ok()) return tail;
  if (ctx.Done()) return ctx.Err();
  // One layer of the reader's wrapping is removed, so the message names the job once; an error
  // with nothing inside is kept whole.
  Error cause = tail.error().Unwrap() ? tail.error().Unwrap() : tail.error();
  return Wrapf(cause, "fetching log for job {}", gotext::Quote(job));
}

// Stores the document, starts a run of the stored digest, and waits for it to finish. A refusal by
// the control plane is a result, not an error: Refusals is then filled and Run stays empty, so
// callers must look at Refusals before reading Run.
Result<Proved> prove(const Context& ctx, const Plane& plane, const std::string& revision,
                     const workflowpb::Workflow& doc) {
  wr::CreateWorkflowRequest store;
  store.set_parent(plane.Parent);
  *store.mutable_workflow() = doc;
  auto stored = plane.Runs->CreateWorkflow(ctx, store);
  if (!stored.ok()) return Wrap(stored.error(), "storing workflow");
  wr::CreateWorkflowRunRequest create;
  create.set_parent(plane.Parent);
  *create.mutable_workflow_digest() = stored->digest();
  *create.mutable_input_digest() = stored->digest();
  create.mutable_source_context()->set_repository(plane.Repository);
  create.mutable_source_context()->set_revision(revision);
  auto created = runs::CreateWorkflowRun(ctx, *plane.Runs, create);
  if (!created.ok()) {
    // A failed call comes back wrapped once; metadata faults are the reader's own.
    if (Error cause = created.error().Unwrap()) return Wrap(cause, "creating run");
    return created.error();
  }
  Proved out;
  if (!created->refusals.empty()) {
    for (const runs::Refusal& r : created->refusals) out.Refusals.push_back({r.path, r.feature, r.message});
    logging::InfoContextf(ctx, "control plane refused the document with {} refusal(s)", out.Refusals.size());
    return out;
  }
  logging::InfoContextf(ctx, "proof run {} submitted ({} job(s))", created->target, doc.jobs_size());
  ZOLVA_ASSIGN_OR_RETURN(out.Run, waitDone(ctx, plane, created->target));
  return out;
}

// Checks the inputs, fills in defaults, proves the draft, replays it if asked, and renders the
// body. A zero budget means the default, not "no runs". A negative poll interval is an error,
// whereas a negative wait limit becomes the default.
Result<Outcome> Run(const Context& ctx, Inputs in) {
  if (in.Source == nullptr) return NewError("inputs: Source is required");
  if (!in.Runs) return NewError("inputs: Runs is required");
  if (in.Tree == nullptr) return NewError("inputs: Tree is required");
  if (in.Parent.empty()) return NewError("inputs: Parent is required");
  if (in.PollInterval < Duration::zero()) return NewError("inputs: PollInterval must not be negative");
  if (in.MaxProves == 0) in.MaxProves = kDefaultMaxProves;
  if (in.MaxRepairs == 0) in.MaxRepairs = kDefaultMaxRepairs;
  if (in.PollInterval == Duration::zero()) in.PollInterval = kDefaultPollInterval;
  if (in.WaitLimit <= Duration::zero()) in.WaitLimit = kDefaultWaitLimit;
  Outcome out;
  // The runner gets a copy of the inputs because the replay and the body below still read them.
  runner r(ctx, in, out);
  ZOLVA_RETURN_IF_ERROR(r.run());
  // A blocked document is not replayed, as parity compares a proven one. The replay borrows the
  // draft by pointer, so out must outlive the call.
  if (!out.Blocked && in.Parity > 0) {
    ReplayInputs replay{in.Repository, in.Revision, in.Heads, in.Parity, &*out.Draft, in.Runs, in.Parent,
                        in.History, in.Parity, in.PollInterval, in.WaitLimit, in.RunLink};
    ZOLVA_ASSIGN_OR_RETURN(out.Parity, Replay(ctx, std::move(replay)));
  }
  // Rendered for blocked outcomes too, and last, so that the body can include the parity report.
  out.Body = renderBody(out, in);
  return out;
}

}  // namespace zolva::migrator::loop
