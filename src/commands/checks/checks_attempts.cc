// `checks attempts [REF] --check CHECK`: every attempt at one check, oldest
// first, through the run API's pager (a page cap; a repeated page token
// stops with an error instead of paging forever).
#include "base/gotext.h"
#include "checks/runs/names.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/json_value.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace {

// Makes two passes over the attempts: the first fills the table, the second adds error and timing
// lines beneath it. Those lines are free text of varying length, and as cells they would widen the
// table. The leading newline sets the block off from the "Check:" line that Attempts prints before
// it.
std::string writeChecksAttempts(const std::vector<runs::AttemptRecord>& attempts) {
  if (attempts.empty()) return "\nNo attempts recorded yet.\n";
  checksTable table;
  table.Write("ATTEMPT\tREASON\tSTATUS\tCACHED\tTRUST\tSTARTED\tDURATION\n");
  for (const runs::AttemptRecord& a : attempts) {
    std::string status = checksStatusWord(checksPhaseName(a.phase), checksDoneOutcome(a.phase, a.outcome), false);
    // Exit code 0 adds nothing to the status, so the suffix shows only for a nonzero code, as in
    // "(exit 2)".
    if (a.exitCode != 0) status += fmt::format(" (exit {})", a.exitCode);
    std::string cached = "-";
    // The source run is shown only for a cached attempt that names one; a cached attempt without
    // one reads plain "yes", and an uncached one "-".
    if (a.cached) {
      cached = "yes";
      if (!a.cacheSourceRun.empty()) cached += " (from " + guestCell(a.cacheSourceRun) + ")";
    }
    // The seven cells must stay in the order of the heading written above, since only the tabs tie
    // a value to its column.
    table.Printf("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", a.number, zolva::runs::KnownAttemptReasonWord(a.reason), status,
                 cached, zolva::runs::TrustClassWord(a.trustClass), checksTime(a.startTime),
                 checksDuration(a.startTime, a.endTime));
  }
  std::string out = "\n" + table.String();
  // An attempt may add both lines, one or neither. Each repeats the attempt number so it can be
  // matched to its table row.
  for (const runs::AttemptRecord& a : attempts) {
    if (a.error) out += fmt::format("attempt {} error: {}\n", a.number, guestCell(*a.error));
    if (a.timings) out += fmt::format("attempt {} timings: {}\n", a.number, checksTimings(a));
  }
  return out;
}

}  // namespace

// Resolves the check first, then lists its attempts by the names the lookup returned rather than
// by the text the user typed. The result is printed either as one JSON object or as text, never
// both.
zolva::Status checksImpl::Attempts(const Context& ctx, const std::string& check, const std::string& workflow,
                                   const checksRef& ref) {
  ZOLVA_ASSIGN_OR_RETURN(TargetCheck target, findTargetCheck(ctx, check, workflow, ref));
  // A reference into target, which therefore has to stay alive until the end of the method.
  const std::string& name = target.job.name;
  auto attempts = zolva::runs::JobAttemptRecords(ctx, *runs, target.workflowRun.name, name);
  if (!attempts.ok()) {
    // Takes off one layer of wrapping, if there is one, so the message below gives the inner cause
    // after its own "listing the attempts" text and not a second description of the same step.
    Error cause = attempts.error().Unwrap() ? attempts.error().Unwrap() : attempts.error();
    return WrapText(cause, fmt::format("listing the attempts of check {}: {}", gotext::Quote(guestCell(name)),
                                       cause.Message()));
  }
  if (json()) {
    JSONValue result = JSONValue::Object({{"workflow_run", target.workflowRun.name}});
    // The workflow key is left out when the run has no workflow name, so a reader of the JSON must
    // treat it as optional.
    if (!target.workflowRun.workflow.empty()) result["workflow"] = target.workflowRun.workflow;
    result["check"] = name;
    JSONValue list = JSONValue::Array();
    for (const auto& a : *attempts) {
      // A record that cannot be converted ends the command here, before anything is printed, so
      // the output is never a partial list.
      ZOLVA_ASSIGN_OR_RETURN(JSONValue j, runs::MessageJSON(*a.message));
      list.push_back(std::move(j));
    }
    result["attempts"] = std::move(list);
    return PrintJSON(result);
  }
  return writeText(Out, fmt::format("Check: {} of {}\n", describeSelector(name, target.workflowRun.workflow),
                                     guestCell(target.workflowRun.name)) +
                             writeChecksAttempts(*attempts));
}

std::unique_ptr<cli::Command> checksAttempts() {
  // The flags write into opts and selector, and the run function reads them after this function
  // has returned. Both are shared pointers captured by that function so they live as long as the
  // command does.
  auto opts = std::make_shared<ChecksOptions>();
  auto selector = std::make_shared<CheckSelector>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Attempts.Use({"[REF]", "--check CHECK [--workflow WORKFLOW]", kCommonUsage,
                              output::OutputOptions::Use({"json"})}),
      "List every attempt at a check.");
  cmd->long_help = std::string(
                       "List every time the platform tried to produce one check's result, oldest first: why it was "
                       "tried (the first attempt, a retry past an environmental failure, a policy retry, a requested "
                       "rerun), how it ended, whether the action cache answered it and from which run, the trust "
                       "class it ran in, when it started and how long it took; then each attempt's error and where "
                       "its time went.\n\n") +
                   kRefSentence +
                   "\n\n"
                   "\"checks logs --attempt N\" and \"checks events --attempt N\" read one attempt. With -o json the "
                   "attempts are printed as the API returns them.";
  cmd->example =
      "  # Was the check retried, or served from the cache?\n"
      "  zolva checks attempts acme/app#123 --check test";
  cmd->args = atMostArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  selector->AddFlags(*cmd);
  cmd->run = [opts, selector](cli::Command& c, const cli::Args& args) -> zolva::Status {
    // A missing --check is refused before the implementation is set up or the reference is parsed.
    if (selector->Check.empty()) return NewError("name a check with --check");
    checksImpl a;
    a.init(c, *opts, {"json"});
    // Without an argument the empty string is parsed, so the choice of a default reference belongs
    // to parseChecksRef.
    ZOLVA_ASSIGN_OR_RETURN(checksRef ref, resolve::parseChecksRef(args.empty() ? "" : args[0]));
    return a.Attempts(c.GetContext(), selector->Check, selector->Workflow, ref);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
