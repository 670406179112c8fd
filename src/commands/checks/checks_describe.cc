// `checks describe RUN [--steps] [--events]`: one Run, where it came from,
// its status and times, and the tree of its workflows and checks; with
// --events its recorded events and each attempt's timings.
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "checks/resolve/lookup.h"
#include "checks/runs/records.h"
#include "checks/runs/run_records.h"
#include "cmdkit/planrefusal.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/json_value.h"
#include "frame/output.h"

namespace zolva::commands::checks {

// Limit in bytes on the cell text of a program name. The ellipsis, the "a fork of " prefix and the
// exit or signal suffix come on top of it.
inline constexpr size_t kInferredProgramBytes = 120;

// A WorkflowRun's name is tested for first and kept word for word in the reference; other text,
// such as an id prefix, goes to resolve::runRef, which can fail the command later when the
// reference is resolved.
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
  // If the message lacks the expected prefix it is kept whole after our wording, so no detail is
  // lost. With the prefix "reading run events: ", the message "reading run events: timeout" and
  // ours "reading R's events" give "reading R's events: timeout".
  std::string rest = err.Message();
  if (gotext::HasPrefix(rest, readerPrefix)) rest = rest.substr(readerPrefix.size());
  return WrapText(err, ours + ": " + rest);
}

Result<std::vector<runs::StreamRecord>> readChecksRunEvents(const Context& ctx,
                                                            platform::sandbox::WorkflowRunsClient& client,
                                                            const std::string& name) {
  auto streams = zolva::runs::ReadRunStreams(ctx, client, name);
  if (!streams.ok()) return rewordReader(streams.error(), "reading run events: ", "reading " + name + "'s events");
  return std::move(*streams);
}

// The text holds tabs because writeChecksRun feeds it to its table, where "error:" and the message
// become cells of the same tree. The hints get a deeper indent and an empty first cell, which puts
// them under the message.
void printChecksError(std::ostream& out, const RpcStatus& rpc, std::string_view indent) {
  out << indent << "error:\t" << guestCell(rpc.message) << "\n";
  if (auto info = planrefusal::planRefusalInfo(rpc))
    planrefusal::printPlanRefusalHints(out, rpc, *info, std::string(indent) + "  \t");
}

// Copies the record into the status type that checksCheckStatusText words, so a check's phase,
// outcome, exit code and reasons are put into words there and not here.
std::string checksJobStatusText(const runs::JobRecord& job) {
  checksStatusCheck c;
  c.Phase = checksPhaseName(job.phase);
  c.Outcome = checksDoneOutcome(job.phase, job.outcome);
  c.ExitCode = job.exitCode;
  c.Advisory = job.advisory;
  c.Reason = job.notInstantiatedReason;
  c.RequestLabel = job.requestLabel;
  std::string text = checksCheckStatusText(c);
  // A first attempt is not mentioned: attempts 1 adds nothing, attempts 3 adds ", attempt 3".
  if (job.attempts >= 2) text += fmt::format(", attempt {}", job.attempts);
  return text;
}

std::string checksStepStatusText(const runs::StepRecord& step) {
  // The last argument is the cancel-requested flag that writeChecksRun passes for runs; for a step
  // it is fixed at false.
  std::string text = checksStatusWord(checksPhaseName(step.phase), checksDoneOutcome(step.phase, step.outcome), false);
  // The exit code is added just for a finished step whose outcome is failed. An errored step or a
  // zero code gets the bare status word.
  if (step.phase == runs::kPhaseDone && step.outcome == runs::kOutcomeFailed && step.exitCode != 0)
    text += fmt::format(" (exit {})", step.exitCode);
  return text;
}

std::string checksInferredCommand(const runs::InferredCommandRecord& command) {
  std::string program = guestCell(command.program);
  // The test comes after guestCell, so a name that becomes empty as a cell also gets the
  // placeholder.
  if (program.empty()) program = "(program unknown)";
  if (program.size() > kInferredProgramBytes) {
    // Moves the cut back while it points at a UTF-8 continuation byte, so that no character is
    // split. If a three-byte character fills bytes 119 to 121, byte 120 is a continuation byte and
    // the cut falls back to 119, in front of the whole character.
    size_t cut = kInferredProgramBytes;
    while (cut > 0 && (static_cast<unsigned char>(program[cut]) & 0xC0) == 0x80) --cut;
    program = program.substr(0, cut) + "\u2026";
  }
  // Added after clipping, so a long program name cannot push the prefix out.
  if (command.forked) program = "a fork of " + program;
  // A signal takes precedence; the exit code is not shown for a killed process.
  if (command.signal != 0) return fmt::format("{} (killed by signal {})", program, command.signal);
  return fmt::format("{} (exit {})", program, command.exitCode);
}

// Names the source of a stream's lines. A job's stream reads like "ci/test#2": workflow, job and
// attempt. Another stream takes its component, else its producer id, else "platform".
std::string checksStreamScope(const std::map<std::string, std::string>& workflows, const runs::StreamRecord& s) {
  if (!s.job.empty()) {
    auto it = workflows.find(s.workflowRun);
    // The end test must stay first, since it->second may not be read for a missing key. A run that
    // is not in the map, or has an empty name there, is shown by its resource name.
    const std::string& workflow = it == workflows.end() || it->second.empty() ? s.workflowRun : it->second;
    return fmt::format("{}/{}#{}", guestCell(workflow), guestCell(s.job), s.attempt);
  }
  for (const std::string* v : {&s.component, &s.producerID})
    if (!v->empty()) return guestCell(*v);
  return "platform";
}

// Builds the header in one table and the workflow tree in another. Header fields that the record
// leaves empty get no line, except the trigger, which says that there was none.
void writeChecksRun(std::ostream& out, const runs::RunRecord& run, const std::vector<runs::WorkflowRunRecord>& children,
                    bool steps) {
  checksTable header(1);
  // The record can be a WorkflowRun that stands outside a Run, so the label is chosen from the
  // name itself.
  header.Printf("{}:\t{}\n", zolva::runs::NamesWorkflowRun(run.name) ? "WorkflowRun" : "Run", guestCell(run.name));
  if (!run.rerunOf.empty()) header.Printf("Rerun of:\t{}\n", guestCell(run.rerunOf));
  if (!run.repository.empty()) header.Printf("Repository:\t{}\n", guestCell(run.repository));
  if (!run.sourceRef.empty()) header.Printf("Ref:\t{}\n", guestCell(run.sourceRef));
  // The commit line has three forms. Without a GitHub head revision it is the plain revision; with
  // a head and a merge tree the revision is shown as a late merge of head onto base; with a head
  // alone it is shown as a test merge of that head.
  if (!run.revision.empty()) {
    if (run.githubHeadRevision.empty())
      header.Printf("Commit:\t{}\n", guestCell(run.revision));
    else if (!run.githubMergeTree.empty())
      header.Printf("Commit:\thead {} merged onto {} (late merge {})\n", guestCell(run.githubHeadRevision),
                    guestCell(run.baseRevision), guestCell(run.revision));
    else
      header.Printf("Commit:\t{} (test merge of head {})\n", guestCell(run.revision), guestCell(run.githubHeadRevision));
  }
  if (std::string pr = checksPullRequest(run); !pr.empty()) header.Printf("PR:\t{}\n", guestCell(pr));
  std::string trigger = checksTriggerName(run);
  header.Printf("Trigger:\t{}\n", trigger.empty() ? "none (created without an event)" : trigger);
  header.Printf("Status:\t{}\n", checksStatusWord(checksPhaseName(run.phase), checksDoneOutcome(run.phase, run.outcome),
                                                  run.cancelRequested.has_value()));
  header.Printf("Created:\t{}\n", checksTime(run.createTime));
  // The duration counts from creation, not from the start of the first check, so time spent
  // waiting is part of it. A run that has not ended gets no line here.
  if (run.endTime)
    header.Printf("Ended:\t{} ({})\n", checksTime(run.endTime), checksDuration(run.createTime, run.endTime));
  if (run.cancelRequested) header.Printf("Cancel requested:\t{}\n", checksTime(runs::Time{*run.cancelRequested, 0}));
  out << header.String();

  if (!run.deferredWeakenings.empty()) {
    out << "Deferred until after merge:\n";
    for (const auto& w : run.deferredWeakenings) {
      // For the keys "when" and "advisory" the record's text describes the effect. Another key is
      // just named, so a key "steps" would print as "steps weakened".
      std::string effect = w.key == "when" || w.key == "advisory" ? w.text : guestCell(w.key) + " weakened";
      out << fmt::format("  {}: {}\n", guestCell(w.check), effect);
    }
  }
  if (children.empty()) {
    out << "\nNo workflows.\n";
    return;
  }
  out << "\nWorkflows:\n";
  checksTable tree;
  for (const runs::WorkflowRunRecord& w : children) {
    // The skipped flag wins over phase and outcome, which are not consulted for such a workflow.
    std::string status = w.skipped ? "skipped (no check to run)"
                                   : checksStatusWord(checksPhaseName(w.phase), checksDoneOutcome(w.phase, w.outcome),
                                                      w.cancelRequested);
    tree.Printf("  {}\t{}\t{}\n", guestCell(w.workflow.empty() ? w.name : w.workflow), status,
                checksDuration(w.startTime, w.endTime));
    // Errors are written to a buffer first because printChecksError needs a stream while the table
    // takes strings. A cancelled workflow shows no error; without an error the empty string adds
    // no row.
    std::ostringstream errs;
    if (w.error && w.outcome != runs::kOutcomeCancelled) printChecksError(errs, *w.error, "    ");
    tree.Write(errs.str());
    for (const runs::JobRecord& job : w.jobs) {
      tree.Printf("    {}\t{}\t{}\n", guestCell(job.name), checksJobStatusText(job),
                  checksDuration(job.started, job.completed));
      std::ostringstream jobErr;
      if (job.error) printChecksError(jobErr, *job.error, "      ");
      tree.Write(jobErr.str());
      // Placed after the check's own row and error, so that both print without --steps and just
      // the step rows are dropped.
      if (!steps) continue;
      for (const runs::StepRecord& step : job.steps) {
        tree.Printf("      {}\t{}\t{}\n", guestCell(step.name), checksStepStatusText(step),
                    checksDuration(step.started, step.completed));
        // The first cell is blank apart from its indent, which sets the inferred command in the
        // status column under its step.
        if (step.inferredFailingCommand)
          tree.Printf("        \tlikely failing command (inferred): {}\n",
                      checksInferredCommand(*step.inferredFailingCommand));
      }
    }
  }
  out << tree.String();
}

void writeChecksEvents(std::ostream& out, const std::vector<runs::WorkflowRunRecord>& children,
                       const std::vector<runs::StreamRecord>& streams) {
  // Maps a WorkflowRun's resource name, which the streams carry, to the workflow name shown to
  // people. A run without a workflow name maps to itself.
  std::map<std::string, std::string> workflows;
  for (const runs::WorkflowRunRecord& w : children) workflows[w.name] = w.workflow.empty() ? w.name : w.workflow;
  out << "\nEvents:\n";
  if (streams.empty()) {
    out << "  none recorded\n";
    return;
  }
  // Attempts whose timings have been printed. The key holds the resource name and not the shown
  // workflow name, so two runs of one workflow stay apart.
  std::set<std::tuple<std::string, std::string, int32_t>> timed;
  for (const runs::StreamRecord& s : streams) {
    std::string scope = checksStreamScope(workflows, s);
    // The emplace has to come last in this condition: a stream without timings must not mark the
    // attempt as done, or a later stream of the same attempt that has them would be left out.
    if (s.execution && s.execution->timings && timed.emplace(s.workflowRun, s.job, s.attempt).second)
      out << fmt::format("  {} timings: {}\n", scope, checksTimings(*s.execution));
    if (s.state.abandoned) out << fmt::format("  {}: writer abandoned; final events may be missing\n", scope);
    // A stream's gaps are listed together ahead of its events, without their position. The `checks
    // events` command puts them where they occurred.
    for (const runs::GapRecord& gap : s.gaps) out << fmt::format("  {}: events missing ({})\n", scope, guestCell(gap.reason));
    for (const runs::EventRecord& e : s.events)
      out << fmt::format("  {}  {}  {}\n", checksEventTime(e.occurredAt), scope, checksEventText(e));
  }
}

namespace {

class checksDescribeImpl : public checksImpl {
 public:
  bool steps = false;
  bool events = false;

  // Resolves the text to one Run, loads its WorkflowRuns and, under --events, its streams, then
  // prints JSON or text. Everything is fetched before the first byte is written, so a failed read
  // leaves no partial answer. dial comes first because the calls after it dereference runs.
  zolva::Status Describe(const Context& ctx, const std::string& text) {
    ZOLVA_RETURN_IF_ERROR(dial(ctx));
    ZOLVA_ASSIGN_OR_RETURN(resolve::TargetRecord target, resolve::ResolveTargetRecord(ctx, *runs, parent, checksRunRef(text)));
    ZOLVA_ASSIGN_OR_RETURN(std::vector<runs::WorkflowRunRecord> children,
                           resolve::ChildRecords(ctx, *runs, parent, target));
    std::vector<runs::StreamRecord> streams;
    if (events) {
      ZOLVA_ASSIGN_OR_RETURN(streams, readChecksRunEvents(ctx, *runs, target.run.name));
    }
    // JSON is made from the stored API messages rather than from the fields the text view uses, so
    // --steps makes no difference here.
    if (json()) {
      JSONValue result = JSONValue::Object();
      ZOLVA_ASSIGN_OR_RETURN(JSONValue run, runs::MessageJSON(*target.run.message));
      result["run"] = std::move(run);
      JSONValue workflowRuns = JSONValue::Array();
      for (const auto& w : children) {
        ZOLVA_ASSIGN_OR_RETURN(JSONValue j, runs::MessageJSON(*w.message));
        workflowRuns.push_back(std::move(j));
      }
      result["workflow_runs"] = std::move(workflowRuns);
      // The "events" key is left out when there are no streams, with or without --events; the text
      // form prints "none recorded" under --events.
      if (!streams.empty()) {
        JSONValue list = JSONValue::Array();
        for (const auto& s : streams) {
          ZOLVA_ASSIGN_OR_RETURN(JSONValue j, runs::MessageJSON(*s.message));
          list.push_back(std::move(j));
        }
        result["events"] = std::move(list);
      }
      return PrintJSON(result);
    }
    std::ostringstream out;
    writeChecksRun(out, target.run, children, steps);
    if (events) writeChecksEvents(out, children, streams);
    return writeText(Out, out.str());
  }
};

}  // namespace

std::unique_ptr<cli::Command> checksDescribe() {
  auto opts = std::make_shared<ChecksOptions>();
  // Held by shared_ptr because the flags write through raw pointers into it and the run closure
  // reads it after this function has returned.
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
  // Describe's args[0] relies on this rule; the run closure does not test the count itself.
  cmd->args = exactArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  cmd->LocalFlags().BoolVar(&state->steps, "steps", "", false, "Show each check's steps.");
  cmd->LocalFlags().BoolVar(&state->events, "events", "", false,
                            "Show the Run's recorded events and each attempt's timings.");
  cmd->run = [opts, state](cli::Command& c, const cli::Args& args) -> zolva::Status {
    // Works on a copy taken once the flags are parsed, so init and dial do not change the state
    // the flags point into.
    checksDescribeImpl d = *state;
    d.init(c, *opts, {"table", "json"});
    return d.Describe(c.GetContext(), args[0]);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
