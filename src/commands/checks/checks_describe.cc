// `checks describe RUN [--steps] [--events]`: one Run, where it came from,
// its status and times, and the tree of its workflows and checks; with
// --events its recorded events and each attempt's timings.
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "checks/resolve/resolver.h"
#include "checks/runs/events.h"
#include "checks/runs/records.h"
#include "cmdkit/planrefusal.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/output.h"
#include "google/protobuf/timestamp.pb.h"

namespace zolva::commands::checks {

namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;

inline constexpr size_t kInferredProgramBytes = 120;

checksRef checksRunRef(const std::string& text) {
  if (resolve::matchesWorkflowRunName(text)) {
    checksRef ref;
    ref.kind = resolve::refWorkflowRun;
    ref.workflowRun = text;
    return ref;
  }
  return resolve::runRef(text);
}

// The reader's own wording ("reading run events: ...") becomes the
// resource's, keeping the cause.
Error rewordReader(const Error& err, std::string_view readerPrefix, const std::string& ours) {
  std::string rest = err.Message();
  if (gotext::HasPrefix(rest, readerPrefix)) rest = rest.substr(readerPrefix.size());
  return WrapText(err, ours + ": " + rest);
}

Result<std::vector<wr::RunEventStream>> readChecksRunEvents(const Context& ctx,
                                                            platform::sandbox::WorkflowRunsClient& client,
                                                            const std::string& name) {
  auto events = zolva::runs::ReadRunEvents(ctx, client, name);
  if (!events.ok()) return rewordReader(events.error(), "reading run events: ", "reading " + name + "'s events");
  return std::move(events->streams);
}

void printChecksError(std::ostream& out, const google::rpc::Status& status, std::string_view indent) {
  out << indent << "error:\t" << guestCell(status.message()) << "\n";
  RpcStatus rpc{status.code(), status.message(), status.SerializeAsString()};
  if (auto info = planrefusal::planRefusalInfo(rpc))
    planrefusal::printPlanRefusalHints(out, rpc, *info, std::string(indent) + "  \t");
}

std::string checksJobStatusText(const wr::WorkflowRun& run, const wr::JobRun& job) {
  checksStatusCheck c;
  c.Phase = checksPhaseName(job.phase());
  c.Outcome = checksDoneOutcome(job.phase(), job.outcome());
  c.ExitCode = job.exit_code();
  c.Advisory = job.advisory();
  c.Reason = job.not_instantiated_reason();
  if (c.Reason == "not requested") c.RequestLabel = zolva::runs::RequestLabel(run.workflow(), job);
  std::string text = checksCheckStatusText(c);
  if (job.attempts() >= 2) text += fmt::format(", attempt {}", job.attempts());
  return text;
}

std::string checksStepStatusText(const wr::StepRun& step) {
  std::string text = checksStatusWord(checksPhaseName(step.phase()), checksDoneOutcome(step.phase(), step.outcome()), false);
  if (step.phase() == wr::DONE && step.outcome() == verdict::OUTCOME_FAILED && step.exit_code() != 0)
    text += fmt::format(" (exit {})", step.exit_code());
  return text;
}

std::string checksInferredCommand(const wr::InferredCommand& command) {
  std::string program = guestCell(command.program());
  if (program.empty()) program = "(program unknown)";
  if (program.size() > kInferredProgramBytes) {
    size_t cut = kInferredProgramBytes;
    while (cut > 0 && (static_cast<unsigned char>(program[cut]) & 0xC0) == 0x80) --cut;
    program = program.substr(0, cut) + "\u2026";
  }
  if (command.forked()) program = "a fork of " + program;
  if (command.signal() != 0) return fmt::format("{} (killed by signal {})", program, command.signal());
  return fmt::format("{} (exit {})", program, command.exit_code());
}

std::string checksStreamScope(const std::map<std::string, std::string>& workflows, const wr::RunEventStream& s) {
  if (!s.job().empty()) {
    auto it = workflows.find(s.workflow_run());
    const std::string& workflow = it == workflows.end() || it->second.empty() ? s.workflow_run() : it->second;
    return fmt::format("{}/{}#{}", guestCell(workflow), guestCell(s.job()), s.attempt());
  }
  for (const std::string* v : {&s.component(), &s.producer_id()})
    if (!v->empty()) return guestCell(*v);
  return "platform";
}

void writeChecksRun(std::ostream& out, const wr::Run& run, const std::vector<wr::WorkflowRun>& children, bool steps) {
  const wr::SourceContext& source = run.source_context();
  checksTable header(1);
  header.Printf("{}:\t{}\n", zolva::runs::NamesWorkflowRun(run.name()) ? "WorkflowRun" : "Run", guestCell(run.name()));
  if (!run.rerun_of().empty()) header.Printf("Rerun of:\t{}\n", guestCell(run.rerun_of()));
  if (!source.repository().empty()) header.Printf("Repository:\t{}\n", guestCell(source.repository()));
  if (!source.ref().empty()) header.Printf("Ref:\t{}\n", guestCell(source.ref()));
  if (!source.revision().empty()) {
    if (run.github_head_revision().empty())
      header.Printf("Commit:\t{}\n", guestCell(source.revision()));
    else if (!run.github_merge_tree().empty())
      header.Printf("Commit:\thead {} merged onto {} (late merge {})\n", guestCell(run.github_head_revision()),
                    guestCell(source.base_revision()), guestCell(source.revision()));
    else
      header.Printf("Commit:\t{} (test merge of head {})\n", guestCell(source.revision()),
                    guestCell(run.github_head_revision()));
  }
  if (std::string pr = checksPullRequest(source); !pr.empty()) header.Printf("PR:\t{}\n", guestCell(pr));
  std::string trigger = checksTriggerName(run);
  header.Printf("Trigger:\t{}\n", trigger.empty() ? "none (created without an event)" : trigger);
  header.Printf("Status:\t{}\n", checksStatusWord(checksPhaseName(run.phase()), checksDoneOutcome(run.phase(), run.outcome()),
                                                  run.has_cancel_time()));
  header.Printf("Created:\t{}\n", checksTime(ts(run.has_create_time(), run.create_time())));
  if (run.has_end_time())
    header.Printf("Ended:\t{} ({})\n", checksTime(&run.end_time()),
                  checksDuration(ts(run.has_create_time(), run.create_time()), &run.end_time()));
  if (run.has_cancel_time()) header.Printf("Cancel requested:\t{}\n", checksTime(&run.cancel_time()));
  out << header.String();

  if (!run.deferred_weakenings().empty()) {
    out << "Deferred until after merge:\n";
    for (const auto& w : run.deferred_weakenings()) {
      std::string effect = w.key() == "when" || w.key() == "advisory" ? zolva::runs::WeakeningText(w)
                                                                       : guestCell(w.key()) + " weakened";
      out << fmt::format("  {}: {}\n", guestCell(w.check()), effect);
    }
  }
  if (children.empty()) {
    out << "\nNo workflows.\n";
    return;
  }
  out << "\nWorkflows:\n";
  checksTable tree;
  for (const wr::WorkflowRun& w : children) {
    std::string status = w.skipped() ? "skipped (no check to run)"
                                     : checksStatusWord(checksPhaseName(w.phase()), checksDoneOutcome(w.phase(), w.outcome()),
                                                        w.has_cancel_time());
    tree.Printf("  {}\t{}\t{}\n", guestCell(w.workflow().empty() ? w.name() : w.workflow()), status,
                checksDuration(ts(w.has_start_time(), w.start_time()), ts(w.has_end_time(), w.end_time())));
    std::ostringstream errs;
    if (w.has_error() && w.outcome() != verdict::OUTCOME_CANCELLED) printChecksError(errs, w.error(), "    ");
    tree.Write(errs.str());
    for (const wr::JobRun& job : w.jobs()) {
      tree.Printf("    {}\t{}\t{}\n", guestCell(job.name()), checksJobStatusText(w, job),
                  checksDuration(ts(job.has_started(), job.started()), ts(job.has_completed(), job.completed())));
      std::ostringstream jobErr;
      if (job.has_error()) printChecksError(jobErr, job.error(), "      ");
      tree.Write(jobErr.str());
      if (!steps) continue;
      for (const wr::StepRun& step : job.steps()) {
        tree.Printf("      {}\t{}\t{}\n", guestCell(step.name()), checksStepStatusText(step),
                    checksDuration(ts(step.has_started(), step.started()), ts(step.has_completed(), step.completed())));
        if (step.has_inferred_failing_command())
          tree.Printf("        \tlikely failing command (inferred): {}\n",
                      checksInferredCommand(step.inferred_failing_command()));
      }
    }
  }
  out << tree.String();
}

void writeChecksEvents(std::ostream& out, const std::vector<wr::WorkflowRun>& children,
                       const std::vector<wr::RunEventStream>& streams) {
  std::map<std::string, std::string> workflows;
  for (const wr::WorkflowRun& w : children) workflows[w.name()] = w.workflow().empty() ? w.name() : w.workflow();
  out << "\nEvents:\n";
  if (streams.empty()) {
    out << "  none recorded\n";
    return;
  }
  std::set<std::tuple<std::string, std::string, int32_t>> timed;
  for (const wr::RunEventStream& s : streams) {
    std::string scope = checksStreamScope(workflows, s);
    if (s.has_execution() && s.execution().has_timings() && timed.emplace(s.workflow_run(), s.job(), s.attempt()).second)
      out << fmt::format("  {} timings: {}\n", scope, checksTimings(s.execution()));
    if (s.stream_state() == wr::AttemptStream::STREAM_STATE_ABANDONED)
      out << fmt::format("  {}: writer abandoned; final events may be missing\n", scope);
    for (const wr::JobEventGap& gap : s.gaps()) out << fmt::format("  {}: events missing ({})\n", scope, guestCell(gap.reason()));
    for (const wr::RunEvent& e : s.events())
      out << fmt::format("  {}  {}  {}\n", checksEventTime(ts(e.has_occurred_at(), e.occurred_at())), scope,
                         checksEventText(e));
  }
}

namespace {

class checksDescribeImpl : public checksImpl {
 public:
  bool steps = false;
  bool events = false;

  zolva::Status Describe(const Context& ctx, const std::string& text) {
    ZOLVA_ASSIGN_OR_RETURN(runResolver resolver, connect(ctx));
    ZOLVA_ASSIGN_OR_RETURN(Target target, resolver.resolveTarget(ctx, checksRunRef(text)));
    ZOLVA_ASSIGN_OR_RETURN(std::vector<wr::WorkflowRun> children, resolver.children(ctx, target));
    std::vector<wr::RunEventStream> streams;
    if (events) {
      ZOLVA_ASSIGN_OR_RETURN(streams, readChecksRunEvents(ctx, *runs, target.run.name()));
    }
    if (json()) {
      nlohmann::ordered_json result = nlohmann::ordered_json::object();
      ZOLVA_ASSIGN_OR_RETURN(result["run"], protoJSON(target.run));
      result["workflow_runs"] = nlohmann::ordered_json::array();
      for (const auto& w : children) {
        ZOLVA_ASSIGN_OR_RETURN(auto j, protoJSON(w));
        result["workflow_runs"].push_back(std::move(j));
      }
      if (!streams.empty()) {
        result["events"] = nlohmann::ordered_json::array();
        for (const auto& s : streams) {
          ZOLVA_ASSIGN_OR_RETURN(auto j, protoJSON(s));
          result["events"].push_back(std::move(j));
        }
      }
      return PrintJSON(result);
    }
    std::ostringstream out;
    writeChecksRun(out, target.run, children, steps);
    if (events) writeChecksEvents(out, children, streams);
    return writeText(*Out, out.str());
  }
};

}  // namespace

std::unique_ptr<cli::Command> checksDescribe() {
  auto opts = std::make_shared<ChecksOptions>();
  auto state = std::make_shared<checksDescribeImpl>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Describe.Use({"RUN", kCommonUsage, "[--steps] [--events]", output::OutputOptions::Use({"table", "json"})}),
      "Describe a Run: its workflows, checks and steps.");
  cmd->aliases = reserved::Describe.Aliases();
  cmd->long_help =
      "Describe a Run: where it came from (repository, ref, commit, pull request, trigger), its status and times, the "
      "checks deferred until after merge, and the tree of its workflows and their checks.\n\n"
      "RUN names a Run by resource name, by id, or by a prefix of its id that is unique among the instance's recent "
      "Runs (the ids that `checks list` and `checks status -o json` print), or a WorkflowRun outside a Run by "
      "resource name or full id; a WorkflowRun inside a Run describes its Run.\n\n"
      "--steps adds each check's steps with the command that most likely failed; --events adds the Run's recorded "
      "events and each attempt's timings (queued, waiting for a slot, booting, provisioning, running steps).\n\n"
      "With -o json the Run, its WorkflowRuns and, under --events, the event streams are printed as the API returns "
      "them.";
  cmd->example =
      "  # A Run's checks and their steps\n"
      "  zolva checks describe 0f3a --steps\n\n"
      "  # Why it was slow\n"
      "  zolva checks describe 0f3a --events";
  cmd->args = exactArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  cmd->LocalFlags().BoolVar(&state->steps, "steps", "", false, "Show each check's steps.");
  cmd->LocalFlags().BoolVar(&state->events, "events", "", false,
                            "Show the Run's recorded events and each attempt's timings.");
  cmd->run = [opts, state](cli::Command& c, const cli::Args& args) -> zolva::Status {
    checksDescribeImpl d = *state;
    d.init(c, *opts, {"table", "json"});
    return d.Describe(c.GetContext(), args[0]);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
