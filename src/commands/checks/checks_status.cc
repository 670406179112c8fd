// `checks status [REF] [--watch]`: whether a commit's or pull request's
// checks pass, with an exit status scripts branch on (0 passed or still
// running, 1 failed, 2 no Run at all). The verdict is the plane's fold of the
// blocking checks; the rows are only shown.
#include "base/gotext.h"
#include "checks/resolve/lookup.h"
#include "checks/resolve/resolver_errors.h"
#include "checks/runs/records.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/json_value.h"
#include "frame/output.h"
#include "frame/zolverr.h"

namespace zolva::commands::checks {

namespace {

// Takes a reference to a Run record and its child WorkflowRun records, flattens both into one
// checksStatusResult, and renders that as text or JSON. Both renderers read only this struct, so a
// new value has to be filled in checksStatusOf before either can show it. The Status loop repeats
// resolve, flatten and print until the Run is done, or runs once without --watch. After the first
// pass it narrows the reference so later passes stay on what was found. The exit status comes from
// the Run's own failed flag, or is 2 when the resolver reports that no Run was created.
struct checksStatusResult {
  // An empty string means the value is absent, and toJSON then leaves its key out. Run, Trigger
  // and Phase are the exceptions and are written unconditionally.
  std::string Run, RerunOf, Repository, Revision, PullRequest, RepositoryID, Trigger, Phase, Outcome;
  // Copied from the Run record and not worked out from Checks, so a failed row here does not by
  // itself change the exit status.
  bool Failed = false;
  bool CancelRequested = false;
  std::vector<checksStatusCheck> Checks;
  std::vector<runs::WeakeningRecord> DeferredWeakenings;
  // Set only when the Run's aggregate check completed without a Run; both renderers test it before
  // reading the title and error.
  std::optional<checksNoRunCheck> NoRunCheck;
};

// Flattens the children into one list of rows, in the order of the WorkflowRuns and then of their
// jobs. Two WorkflowRuns with two and three jobs give five rows, and one without jobs gives none,
// so its workflow name does not appear.
checksStatusResult checksStatusOf(const runs::RunRecord& run, const std::vector<runs::WorkflowRunRecord>& children) {
  checksStatusResult r;
  r.Run = run.name;
  r.RerunOf = run.rerunOf;
  r.Repository = run.repository;
  // The tested revision is also what pinned uses for a directory, so the commit shown and the
  // commit followed under --watch agree.
  r.Revision = run.tested();
  r.PullRequest = checksPullRequest(run);
  r.RepositoryID = run.githubRepositoryID;
  r.Trigger = checksTriggerName(run);
  // writeChecksStatus compares against this exact word to print its longer explanation, so the two
  // must change together.
  if (r.Trigger.empty()) r.Trigger = "none";
  r.Phase = checksPhaseName(run.phase);
  r.Outcome = checksDoneOutcome(run.phase, run.outcome);
  r.Failed = run.failed;
  r.CancelRequested = run.cancelRequested.has_value();
  for (const runs::WorkflowRunRecord& w : children) {
    for (const runs::JobRecord& job : w.jobs) {
      checksStatusCheck c;
      c.Workflow = w.workflow;
      c.Check = job.name;
      c.Phase = checksPhaseName(job.phase);
      c.Advisory = job.advisory;
      // Outcome and exit code are copied only from a finished job. For any other phase they keep
      // their defaults, so a value sitting in an unfinished record is not shown as a result.
      if (job.phase == runs::kPhaseDone) {
        c.Outcome = checksOutcomeName(job.outcome);
        c.ExitCode = job.exitCode;
      }
      c.Reason = job.notInstantiatedReason;
      c.RequestLabel = job.requestLabel;
      r.Checks.push_back(std::move(c));
    }
  }
  r.DeferredWeakenings = run.deferredWeakenings;
  if (auto aggregate = checksAggregateOf(run); aggregate && aggregate->CompletedWithoutRun())
    r.NoRunCheck = checksNoRunCheck{aggregate->title, aggregate->error};
  return r;
}

// Builds the JSON for scripts. Optional keys are left out when empty and never written as null,
// while run, trigger, phase, failed and checks are present in every object.
JSONValue toJSON(const checksStatusResult& r) {
  JSONValue j = JSONValue::Object();
  j["run"] = r.Run;
  if (!r.RerunOf.empty()) j["rerun_of"] = r.RerunOf;
  if (!r.Repository.empty()) j["repository"] = r.Repository;
  if (!r.Revision.empty()) j["revision"] = r.Revision;
  if (!r.PullRequest.empty()) j["pull_request"] = r.PullRequest;
  if (!r.RepositoryID.empty()) j["repository_id"] = r.RepositoryID;
  j["trigger"] = r.Trigger;
  j["phase"] = r.Phase;
  if (!r.Outcome.empty()) j["outcome"] = r.Outcome;
  j["failed"] = r.Failed;
  // Flags of this kind appear only as true; a reader must take a missing key as false. The
  // advisory key of a check works the same way.
  if (r.CancelRequested) j["cancel_requested"] = true;
  JSONValue checks = JSONValue::Array();
  for (const checksStatusCheck& c : r.Checks) {
    JSONValue cj = JSONValue::Object({{"workflow", c.Workflow}, {"check", c.Check}, {"phase", c.Phase}});
    if (!c.Outcome.empty()) cj["outcome"] = c.Outcome;
    // Zero is left out, so a missing exit_code means either a job that is not done or one that
    // recorded zero. The phase and outcome keys tell these apart.
    if (c.ExitCode != 0) cj["exit_code"] = c.ExitCode;
    if (c.Advisory) cj["advisory"] = true;
    if (!c.RequestLabel.empty()) cj["request_label"] = c.RequestLabel;
    if (!c.Reason.empty()) cj["not_instantiated_reason"] = c.Reason;
    checks.push_back(std::move(cj));
  }
  // Written even when there are no rows, so readers can loop over an empty array without testing
  // for the key.
  j["checks"] = std::move(checks);
  if (!r.DeferredWeakenings.empty()) {
    JSONValue weakenings = JSONValue::Array();
    // Only the check and the key go into the JSON; the record's text is used by the table form
    // alone.
    for (const auto& w : r.DeferredWeakenings) weakenings.push_back(JSONValue::Object({{"check", w.check}, {"key", w.key}}));
    j["deferred_weakenings"] = std::move(weakenings);
  }
  if (r.NoRunCheck) {
    JSONValue n = JSONValue::Object({{"title", r.NoRunCheck->Title}});
    if (!r.NoRunCheck->Error.empty()) n["error"] = r.NoRunCheck->Error;
    j["no_run_check"] = std::move(n);
  }
  return j;
}

// Words the effect of one deferred weakening. For the keys "when" and "advisory" the record's own
// text is the description; any other key gets a generic phrase made from its name, so a key shown
// as "timeout" reads "timeout weakened".
std::string weakeningEffect(const runs::WeakeningRecord& w) {
  if (w.key == "when" || w.key == "advisory") return w.text;
  return guestCell(w.key) + " weakened";
}

// Renders the whole status into one string without printing it, because Status compares that
// string with the previous pass to decide whether anything changed. Anything added here that
// differs on every pass, such as a clock, would make --watch print each time.
std::string writeChecksStatus(const checksStatusResult& r) {
  std::string out;
  // The name decides the label, since a WorkflowRun outside a Run travels in the same field.
  // "Run:" is padded to eight characters, and the space in the format brings its value to the same
  // column as the headers below.
  std::string label = r.Run.find("/workflowRuns/") != std::string::npos ? "WorkflowRun:" : "Run:    ";
  if (!r.RerunOf.empty())
    out += fmt::format("{} {} (rerun of {})\n", label, guestCell(r.Run), guestCell(r.RerunOf));
  else
    out += fmt::format("{} {}\n", label, guestCell(r.Run));
  if (std::string commit = checksCommitText(r.Repository, r.Revision); !commit.empty())
    out += fmt::format("Commit:  {}\n", commit);
  if (!r.PullRequest.empty()) out += fmt::format("PR:      {}\n", guestCell(r.PullRequest));
  if (!r.RepositoryID.empty()) out += fmt::format("Repo ID: {}\n", guestCell(r.RepositoryID));
  if (r.Trigger == "none")
    out += "Trigger: none (client Run, no event)\n";
  else
    out += fmt::format("Trigger: {}\n", r.Trigger);
  out += fmt::format("Status:  {}\n", checksStatusWord(r.Phase, r.Outcome, r.CancelRequested));
  if (r.NoRunCheck)
    out += "\nIts GitHub check completed with no Run in place of this Run's result:\n" + r.NoRunCheck->text("  ");
  if (!r.Checks.empty()) {
    checksTable table;
    table.Write("WORKFLOW\tCHECK\tSTATUS\n");
    // The table is tab separated with one line per check. Names go through guestCell, as they come
    // from the repository and could otherwise disturb the columns.
    for (const checksStatusCheck& c : r.Checks)
      table.Printf("{}\t{}\t{}\n", guestCell(c.Workflow), guestCell(c.Check), checksCheckStatusText(c));
    out += "\n" + table.String();
  } else {
    out += "\nNo checks resolved yet.\n";
  }
  if (!r.DeferredWeakenings.empty()) {
    out += "\nDeferred until after merge:\n";
    for (const auto& w : r.DeferredWeakenings) out += fmt::format("  {}: {}\n", guestCell(w.check), weakeningEffect(w));
  }
  return out;
}

// Later passes follow what the first one found: a checkout's commit, not
// its moving HEAD; a Run id that named a WorkflowRun, by that name.
checksRef pinned(const checksRef& ref, const resolve::TargetRecord& target) {
  // Only the kind and the revision are set, so the directory is not looked at again. The result
  // has kind refCommit, which falls through to the last return on later passes, so pinning a
  // second time changes nothing.
  if (ref.kind == resolve::refDirectory) {
    checksRef commit;
    commit.kind = resolve::refCommit;
    commit.revision = target.run.tested();
    return commit;
  }
  // Needs both conditions: a Run id that did name a Run is kept as it is. The full name replaces
  // what the user typed, so the next lookup goes straight to the WorkflowRun kind.
  if (ref.kind == resolve::refRun && target.workflowRun) {
    checksRef named;
    named.kind = resolve::refWorkflowRun;
    named.workflowRun = target.run.name;
    return named;
  }
  return ref;
}

}  // namespace

// Reports that no Run exists and returns exit status 2 in both formats. A failure to print the
// JSON is returned first and takes the place of that status.
zolva::Status checksStatusImpl::printNoVerdict(const resolve::noPlatformVerdictError& none) {
  if (json()) {
    JSONValue j = JSONValue::Object();
    if (!none.revision().empty()) j["revision"] = none.revision();
    if (!none.pullRequest().empty()) j["pull_request"] = none.pullRequest();
    j["status"] = "no platform verdict";
    ZOLVA_RETURN_IF_ERROR(PrintJSON(j));
  } else {
    // The pull request is preferred as the subject when both are known, with the revision as the
    // fallback.
    Printf("Status:  {} for {}: the platform created no Run for it\n", "no platform verdict",
           guestCell(none.pullRequest().empty() ? none.revision() : none.pullRequest()));
    if (none.byCommit()) Print("A WorkflowRun outside a Run cannot be found by commit; name its pull request or its id.\n");
  }
  return zolverr::Exit(2);
}

// Resolves, prints and, under --watch, repeats. dial must succeed first because the lookups below
// use the connection through runs.
zolva::Status checksStatusImpl::Status(const Context& ctx, checksRef ref) {
  ZOLVA_RETURN_IF_ERROR(dial(ctx));
  std::string last;
  bool printed = false;
  for (;;) {
    auto target = resolve::ResolveTargetRecord(ctx, *runs, parent, ref);
    if (!target.ok()) {
      // Having no Run is an answer with its own exit status and not an ordinary error. It ends the
      // loop even under --watch, so the command does not wait for a Run to appear.
      if (const auto* none = target.error().As<resolve::noPlatformVerdictError>()) return printNoVerdict(*none);
      return target.error();
    }
    // Must follow a successful lookup, since it needs the record found. Without it, a commit made
    // in the checkout while watching would switch the command to another Run.
    ref = pinned(ref, *target);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<runs::WorkflowRunRecord> children,
                           resolve::ChildRecords(ctx, *runs, parent, *target));
    checksStatusResult result = checksStatusOf(target->run, children);
    // Without --watch the first pass is final whatever the phase. A Run still executing then exits
    // 0 unless its failed flag is already set.
    const bool final = target->run.phase == runs::kPhaseDone || !watch;
    if (json()) {
      // JSON is printed on the final pass alone, so --watch yields a single document and not one
      // for each change.
      if (final) ZOLVA_RETURN_IF_ERROR(PrintJSON(toJSON(result)));
    } else if (std::string text = writeChecksStatus(result); text != last) {
      if (printed) Print("\n");
      Printf("{}", style::KeepLines(text));
      last = std::move(text);
      printed = true;
    }
    if (final) return result.Failed ? zolverr::Exit(1) : OkStatus();
    // A true result means the context ended during the wait, and its error becomes the command's
    // result.
    if (ctx.WaitFor(interval)) return ctx.Err();
  }
}

std::unique_ptr<cli::Command> checksStatus() {
  // The flag values live behind shared pointers because parsing writes to them after this function
  // has returned; the run callback holds the same pointers.
  auto opts = std::make_shared<ChecksOptions>();
  auto watch = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cli::Command>(
      reserved::Status.Use({"[REF]", kCommonUsage, "[--watch]", output::OutputOptions::Use({"json", "table"})}),
      "Show whether a commit's or pull request's checks pass.");
  cmd->long_help = std::string(
                       "Show whether the checks of a commit or pull request pass: the newest Run's header and one row "
                       "per check.\n\n") +
                   kRefSentence +
                   "\n\n"
                   "The exit status is 1 only when the Run's fold of its blocking checks is done and did not pass; a "
                   "Run still executing exits 0, and a commit or pull request the platform created no Run for exits "
                   "2. An advisory check never fails the Run. A Run a client created without an event is never a "
                   "commit's verdict.\n\n"
                   "With --watch the command waits until the Run finishes, printing its checks whenever they change.";
  cmd->example =
      "  zolva checks status\n"
      "  zolva checks status acme/app#123 --watch\n"
      "  zolva checks status . -o json\n\n"
      "  # The repository ID to trust in a workload identity's subject\n"
      "  zolva checks status . -o json | jq -r .repository_id";
  cmd->args = atMostArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  cmd->LocalFlags().BoolVar(watch.get(), "watch", "", false,
                            "Wait until the Run finishes, printing its checks whenever they change.");
  cmd->run = [opts, watch](cli::Command& c, const cli::Args& args) -> zolva::Status {
    checksImpl base;
    base.init(c, *opts, {"table", "json"});
    // A missing argument is passed as an empty string, leaving the choice of default to
    // parseChecksRef.
    ZOLVA_ASSIGN_OR_RETURN(checksRef ref, resolve::parseChecksRef(args.empty() ? "" : args[0]));
    // Copied from base after init, so it starts with the settings init made.
    checksStatusImpl s(base);
    s.watch = *watch;
    return s.Status(c.GetContext(), std::move(ref));
  };
  return cmd;
}

}  // namespace zolva::commands::checks
