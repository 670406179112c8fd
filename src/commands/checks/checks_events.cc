// `checks events [REF] --check CHECK [--attempt N]`: the events one attempt
// at one check recorded, in order, through the run API's job-event reader.
#include "base/gotext.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/json_value.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace {

// Prints the gaps recorded at one position, in record order; several gaps can share a position.
// The caller passes each event index in turn and then the index after the last event.
void writeGaps(std::string& out, const zolva::runs::JobEventsRecord& got, int64_t at) {
  for (const runs::GapRecord& gap : got.gaps)
    if (gap.eventIndex == at) out += fmt::format("  events missing ({})\n", guestCell(gap.reason));
}

std::string writeChecksJobEvents(const runs::WorkflowRunRecord& run, const runs::JobRecord& job,
                                 const zolva::runs::JobEventsRecord& got) {
  std::string out = fmt::format("Events of check {}#{}:\n", describeSelector(job.name, run.workflow), got.attempt);
  // Open and abandoned are tested separately, and both lines stand above the events so that a
  // reader knows first that the list may be incomplete.
  if (got.state.open) out += "  still recording; these are the events so far\n";
  if (got.state.abandoned) out += "  writer abandoned; final events may be missing\n";
  for (size_t i = 0; i < got.events.size(); ++i) {
    // A gap at index i belongs before event i. With events 0, 1 and 2, a gap at 1 prints between
    // the first and the second event.
    writeGaps(out, got, static_cast<int64_t>(i));
    const runs::EventRecord& e = got.events[i];
    out += fmt::format("  {}  {}\n", checksEventTime(e.occurredAt), checksEventText(e));
  }
  // Covers a gap after the last event, index 3 when there are three. With no events this is
  // position 0, so the gap line still prints, ahead of "none recorded".
  writeGaps(out, got, static_cast<int64_t>(got.events.size()));
  if (got.events.empty()) out += "  none recorded\n";
  return out;
}

}  // namespace

// Finds the check through the reference, reads one attempt's events and prints them as JSON or
// text. Both forms show the attempt number from the answer, not the argument, because the argument
// may be 0 for the current attempt.
zolva::Status checksImpl::Events(const Context& ctx, const std::string& check, const std::string& workflow,
                                 int32_t attempt, const checksRef& ref) {
  ZOLVA_ASSIGN_OR_RETURN(TargetCheck target, findTargetCheck(ctx, check, workflow, ref));
  const std::string& name = target.job.name;
  // Zero or less is passed on as no attempt at all, which leaves the choice of the current one to
  // the reader.
  auto got = zolva::runs::ReadJobEventRecords(ctx, *runs, target.workflowRun.name, name,
                                              attempt > 0 ? std::optional<int32_t>(attempt) : std::nullopt);
  // The reader's prefix is swapped for one that names the check; the name is made a cell and then
  // quoted, as it is repository text in an error message.
  if (!got.ok())
    return rewordReader(got.error(), "reading job events: ",
                        "reading the events of check " + gotext::Quote(guestCell(name)));
  if (json()) {
    JSONValue result = JSONValue::Object({{"workflow_run", target.workflowRun.name}});
    // "workflow" is present just when the run has a workflow name, while "workflow_run" is always
    // there to identify it.
    if (!target.workflowRun.workflow.empty()) result["workflow"] = target.workflowRun.workflow;
    result["check"] = name;
    result["attempt"] = got->attempt;
    result["stream_state"] = got->state.word;
    result["ended"] = got->ended;
    JSONValue events = JSONValue::Array();
    for (const auto& e : got->events) {
      // A message that cannot be converted ends the command here, before anything is printed.
      ZOLVA_ASSIGN_OR_RETURN(JSONValue j, runs::MessageJSON(*e.message));
      events.push_back(std::move(j));
    }
    result["events"] = std::move(events);
    // In JSON the gaps are a list of their own, left out when empty, and are not mixed into the
    // events as they are in the text.
    if (!got->gaps.empty()) {
      JSONValue gaps = JSONValue::Array();
      for (const auto& g : got->gaps) {
        ZOLVA_ASSIGN_OR_RETURN(JSONValue j, runs::MessageJSON(*g.message));
        gaps.push_back(std::move(j));
      }
      result["gaps"] = std::move(gaps);
    }
    return PrintJSON(result);
  }
  return writeText(Out, writeChecksJobEvents(target.workflowRun, target.job, *got));
}

std::unique_ptr<cli::Command> checksEvents() {
  auto opts = std::make_shared<ChecksOptions>();
  auto selector = std::make_shared<CheckSelector>();
  // Zero stands for "flag not given". The flag's range starts at 1, so a number the user passes
  // cannot be confused with it.
  auto attempt = std::make_shared<int>(0);
  auto cmd = std::make_unique<cli::Command>(
      reserved::EventsVerb.Use({"[REF]", "--check CHECK [--workflow WORKFLOW]", "[--attempt N]", kCommonUsage,
                                output::OutputOptions::Use({"json"})}),
      "Print the events one attempt at a check recorded.");
  cmd->long_help = std::string(
                       "Print the structured events that one attempt at one check recorded, in the order they were "
                       "recorded: when each activity (provisioning, a step, a process the step ran) started and "
                       "finished, its progress, and the diagnostics attached to it. Where \"checks describe --events\" "
                       "prints every check's events of a Run at once, this reads one attempt, all of it.\n\n") +
                   kRefSentence +
                   "\n\n"
                   "By default the check's current attempt is read; --attempt N reads that attempt (\"checks "
                   "attempts\" lists them).\n\n"
                   "Event messages and attributes are observations of their producers, some from the guest, so every "
                   "line is sanitised. With -o json the events are printed as the API returns them.";
  cmd->example =
      "  # What the check spent its time on\n"
      "  zolva checks events acme/app#123 --check test\n\n"
      "  # The first attempt of a retried check\n"
      "  zolva checks events acme/app#123 --check test --attempt 1 -o json";
  cmd->args = atMostArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  selector->AddFlags(*cmd);
  // Sets the lower bound that keeps the default 0 free to mean the current attempt; there is no
  // upper bound here.
  cli::InRange(cmd->LocalFlags().IntVar(attempt.get(), "attempt", "", 0,
                                        "Read this attempt of the check instead of its current one."),
               1, cli::kNoMaximum);
  cmd->run = [opts, selector, attempt](cli::Command& c, const cli::Args& args) -> zolva::Status {
    // Tested before the reference is parsed and before any call is made, so a missing --check is
    // reported at once.
    if (selector->Check.empty()) return NewError("name a check with --check");
    checksImpl e;
    e.init(c, *opts, {"json"});
    // Without an argument the empty string is parsed, which leaves the default target to
    // parseChecksRef.
    ZOLVA_ASSIGN_OR_RETURN(checksRef ref, resolve::parseChecksRef(args.empty() ? "" : args[0]));
    return e.Events(c.GetContext(), selector->Check, selector->Workflow, *attempt, ref);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
