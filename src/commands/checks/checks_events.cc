// `checks events [REF] --check CHECK [--attempt N]`: the events one attempt
// at one check recorded, in order, through the run API's job-event reader.
#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "checks/resolve/resolver.h"
#include "checks/runs/events.h"
#include "checks/runs/outcome.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/output.h"
#include "google/protobuf/timestamp.pb.h"

namespace zolva::commands::checks {

namespace {

using nlohmann::ordered_json;

std::string streamStateWord(int state) {
  std::string name = zolva::runs::EnumValueName(wr::AttemptStream::StreamState_descriptor(), state);
  if (gotext::HasPrefix(name, "STREAM_STATE_")) name = name.substr(13);
  return gotext::ToLower(name);
}

void writeGaps(std::string& out, const zolva::runs::JobEvents& got, int64_t at) {
  for (const wr::JobEventGap& gap : got.gaps)
    if (gap.event_index() == at) out += fmt::format("  events missing ({})\n", guestCell(gap.reason()));
}

std::string writeChecksJobEvents(const wr::WorkflowRun& run, const wr::JobRun& job, const zolva::runs::JobEvents& got) {
  std::string out = fmt::format("Events of check {}#{}:\n", describeSelector(job.name(), run.workflow()), got.attempt);
  if (got.stream_state == wr::AttemptStream::STREAM_STATE_OPEN) out += "  still recording; these are the events so far\n";
  if (got.stream_state == wr::AttemptStream::STREAM_STATE_ABANDONED)
    out += "  writer abandoned; final events may be missing\n";
  for (size_t i = 0; i < got.events.size(); ++i) {
    writeGaps(out, got, static_cast<int64_t>(i));
    const wr::RunEvent& e = got.events[i];
    out += fmt::format("  {}  {}\n", checksEventTime(ts(e.has_occurred_at(), e.occurred_at())), checksEventText(e));
  }
  writeGaps(out, got, static_cast<int64_t>(got.events.size()));
  if (got.events.empty()) out += "  none recorded\n";
  return out;
}

}  // namespace

zolva::Status checksImpl::Events(const Context& ctx, const std::string& check, const std::string& workflow,
                                 int32_t attempt, const checksRef& ref) {
  ZOLVA_ASSIGN_OR_RETURN(TargetCheck target, findTargetCheck(ctx, check, workflow, ref));
  const std::string& name = target.job.name();
  auto got = zolva::runs::ReadJobEvents(ctx, *runs, target.workflowRun.name(), name,
                                        attempt > 0 ? std::optional<int32_t>(attempt) : std::nullopt);
  if (!got.ok())
    return rewordReader(got.error(), "reading job events: ",
                        "reading the events of check " + gotext::Quote(guestCell(name)));
  if (json()) {
    ordered_json result = {{"workflow_run", target.workflowRun.name()}};
    if (!target.workflowRun.workflow().empty()) result["workflow"] = target.workflowRun.workflow();
    result["check"] = name;
    result["attempt"] = got->attempt;
    result["stream_state"] = streamStateWord(got->stream_state);
    result["ended"] = got->ended;
    result["events"] = ordered_json::array();
    for (const auto& e : got->events) {
      ZOLVA_ASSIGN_OR_RETURN(auto j, protoJSON(e));
      result["events"].push_back(std::move(j));
    }
    if (!got->gaps.empty()) {
      result["gaps"] = ordered_json::array();
      for (const auto& g : got->gaps) {
        ZOLVA_ASSIGN_OR_RETURN(auto j, protoJSON(g));
        result["gaps"].push_back(std::move(j));
      }
    }
    return PrintJSON(result);
  }
  return writeText(*Out, writeChecksJobEvents(target.workflowRun, target.job, *got));
}

std::unique_ptr<cli::Command> checksEvents() {
  auto opts = std::make_shared<ChecksOptions>();
  auto selector = std::make_shared<CheckSelector>();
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
  cmd->LocalFlags().IntVar(attempt.get(), "attempt", "", 0, "Read this attempt of the check instead of its current one.");
  cmd->run = [opts, selector, attempt](cli::Command& c, const cli::Args& args) -> zolva::Status {
    if (selector->Check.empty()) return NewError("name a check with --check");
    if (c.LocalFlags().Changed("attempt") && *attempt <= 0) return NewError("--attempt must be positive");
    checksImpl e;
    e.init(c, *opts, {"json"});
    ZOLVA_ASSIGN_OR_RETURN(checksRef ref, resolve::parseChecksRef(args.empty() ? "" : args[0]));
    return e.Events(c.GetContext(), selector->Check, selector->Workflow, *attempt, ref);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
