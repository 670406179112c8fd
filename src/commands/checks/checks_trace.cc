// `checks trace [REF] [--check CHECK] [--failed]`: what ran under each step
// of a Run's checks, drawn from each step's exec-tree document, or each
// document as one JSON line.
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "checks/resolve/lookup.h"
#include "checks/logview/exectree_draw.h"
#include "checks/runs/outcome.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_logs_view.h"
#include "commands/reserved/reserved.h"
#include "frame/json_value.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace {

// Walks the steps of the selected checks, reads each recorded exec tree and writes it out either
// as a drawing or as one JSON line. Trace resolves the reference, builds the list of checks and
// filters their steps; step then handles one tree and appends its text to a string. Trace adds
// separators and headings only around non-empty text. Trees that are missing or cannot be decoded
// produce a note or warning and the walk goes on, while other read errors end the command.
std::string stepStatusText(int outcome) {
  switch (outcome) {
    case runs::kOutcomePassed: return "succeeded";
    case runs::kOutcomeFailed: return "failed";
    case runs::kOutcomeErrored: return "error";
    default: break;
  }
  // Outcomes without a fixed word fall back to their enum name. The 8 is the length of "OUTCOME_",
  // so a name like OUTCOME_SKIPPED would read "skipped"; a name without the prefix is only
  // lowercased.
  std::string name = runs::OutcomeName(outcome);
  if (gotext::HasPrefix(name, "OUTCOME_")) name = name.substr(8);
  return gotext::ToLower(name);
}

class checksTraceImpl : public checksImpl {
 public:
  Status Trace(const Context& ctx, const std::string& refText, const std::string& check, const std::string& workflow,
               bool failed);

 private:
  // Appends to out and leaves it untouched when there is nothing to show, which Trace takes as a
  // step to skip. An OK status therefore does not mean that text was produced.
  Status step(const Context& ctx, std::string& out, const runs::WorkflowRunRecord& run, const runs::JobRecord& job,
              int32_t k, const runs::StepRecord& s, bool failed, bool asJSON);
};

// Tries the cases in order: a tree known to be unavailable, a failed read, JSON output, a tree
// that does not decode, and last the drawing. Each case returns, so a later one can rely on the
// earlier ones not applying.
Status checksTraceImpl::step(const Context& ctx, std::string& out, const runs::WorkflowRunRecord& run,
                             const runs::JobRecord& job, int32_t k, const runs::StepRecord& s, bool failed,
                             bool asJSON) {
  const std::string name = gotext::Quote(guestCell(job.name));
  // The record already says the tree could not be stored, so no read is attempted.
  if (s.execTreeUnavailable) {
    // In JSON mode the note goes to the error stream, because standard output must hold nothing
    // but one object per line. The drawn form puts it in place under the step's header.
    if (asJSON) {
      // A warning about the result, said in every format.
      printable::Stated(Err) << fmt::format("warning: check {} step {}: exec tree unavailable: it could not be stored\n",
                                            name, k);
      return OkStatus();
    }
    renderStepHeader(out, k, s.name, stepStatusText(s.outcome));
    out += "exec tree unavailable: it could not be stored\n";
    return OkStatus();
  }
  // The failed and asJSON flags go along with the request, so the result is already in the wanted
  // form: a document for JSON, otherwise a drawing.
  auto got = logview::ReadStepExecTree(ctx, *runs, run.name, job.name, k, failed, asJSON);
  if (!got.ok()) {
    auto status = FindRpcStatus(got.error());
    // An error that carries no RPC status counts as unknown. The not-found branch below can then
    // read status->message without a null test, since that code can only have come from a real
    // status.
    const int code = status ? status->code : rpccode::kUnknown;
    if (code == rpccode::kNotFound) {
      if (asJSON) {
        Err << fmt::format("warning: check {} step {}: {}\n", name, k, gotext::Quote(status->message));
        return OkStatus();
      }
      renderStepHeader(out, k, s.name, stepStatusText(s.outcome));
      out += fmt::format("exec tree not found: {}\n", gotext::Quote(status->message));
      return OkStatus();
    }
    // Ends the whole command and not just this step, as a server without this call would give the
    // same answer for every other step.
    if (code == rpccode::kUnimplemented) return NewError("this control plane reads no exec trees");
    return WrapText(got.error(),
                    fmt::format("reading check {} step {}'s exec tree: {}", name, k, got.error().Message()));
  }
  if (asJSON) {
    // The document is optional and is dereferenced just below, so its absence has to be caught
    // first.
    if (!got->document) return NewError("encoding an exec tree document as JSON failed");
    JSONValue line = JSONValue::Object({{"workflow", run.workflow}, {"check", job.name}, {"step", k}});
    // The document is moved out of the result, which is not used again after this.
    line["document"] = std::move(*got->document);
    out += checksJSONText(line) + "\n";
    return OkStatus();
  }
  // Reached only for drawings, as JSON output has returned by now. The warning leaves out empty,
  // so Trace prints neither a heading nor a separator for this step.
  if (!got->undecodable.ok()) {
    Err << fmt::format("warning: check {} step {}: skipping an exec tree that does not decode: {}\n", name, k,
                        got->undecodable.error().Message());
    return OkStatus();
  }
  out += got->drawing;
  return OkStatus();
}

Status checksTraceImpl::Trace(const Context& ctx, const std::string& refText, const std::string& check,
                              const std::string& workflow, bool failed) {
  // An empty reference becomes "." here, so the command defaults to the current directory.
  ZOLVA_ASSIGN_OR_RETURN(checksRef ref, resolve::parseChecksRef(refText.empty() ? "." : refText));
  ZOLVA_RETURN_IF_ERROR(dial(ctx));
  ZOLVA_ASSIGN_OR_RETURN(resolve::TargetRecord target, resolve::ResolveTargetRecord(ctx, *runs, parent, ref));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<runs::WorkflowRunRecord> children,
                         resolve::ChildRecords(ctx, *runs, parent, target));
  std::vector<resolve::CheckRecord> targets;
  // With a check name, findCheck must settle on one check, with the workflow name to help it, and
  // its error ends the command. Without one, every job is taken, and --workflow alone still
  // narrows the list to the matching WorkflowRuns.
  if (!check.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(resolve::CheckRecord one, findCheck(children, check, workflow));
    targets.push_back(std::move(one));
  } else {
    for (const runs::WorkflowRunRecord& run : children) {
      if (!workflow.empty() && run.workflow != workflow) continue;
      for (const runs::JobRecord& job : run.jobs) targets.push_back({run, job});
    }
  }
  guestOutput out = guest(false);
  const bool asJSON = OutputFormat == "json";
  // Spans all checks, while first below restarts for each one. The former decides on the blank
  // line between blocks, the latter on the heading.
  bool wrote = false;
  for (const resolve::CheckRecord& t : targets) {
    bool first = true;
    // k is the zero-based position in the job's step list. It identifies the step in the read and
    // is the number shown in headers, warnings and JSON, so skipped steps do not shift the
    // numbering.
    for (int k = 0; k < static_cast<int>(t.job.steps.size()); ++k) {
      const runs::StepRecord& s = t.job.steps[k];
      // Steps without a recorded tree are passed over before any read is made.
      if (!s.execTreeRecorded) continue;
      // Matches the failed outcome alone; a step that ended as errored is passed over too.
      if (failed && s.outcome != runs::kOutcomeFailed) continue;
      std::string text;
      ZOLVA_RETURN_IF_ERROR(step(ctx, text, t.workflowRun, t.job, k, s, failed, asJSON));
      if (text.empty()) continue;
      std::string block;
      if (!asJSON) {
        if (wrote) block += "\n";
        // The heading appears only when no check was named. first is cleared after a successful
        // write, so if a check's first step yields no text, the heading goes with its next one.
        if (check.empty() && first) block += "=== check " + describeSelector(t.job.name, t.workflowRun.workflow) + " ===\n";
      }
      block += text;
      ZOLVA_RETURN_IF_ERROR(out.Write(block));
      // Flushed after each step, so output appears while later trees are still being read, and
      // what was printed remains if one of those reads fails.
      ZOLVA_RETURN_IF_ERROR(out.Flush());
      wrote = true;
      first = false;
    }
  }
  // Finding nothing to print is not an error: the note goes to the error stream, standard output
  // stays empty and the command still succeeds.
  if (!wrote) {
    if (failed) Err << "no failed step with an exec tree\n";
    else Err << "no exec trees recorded (the deployment may not record them)\n";
  }
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> checksTrace() {
  // Shared with the callback, since parsing fills these in after this function has returned.
  auto opts = std::make_shared<ChecksOptions>();
  auto selector = std::make_shared<CheckSelector>();
  auto failed = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cli::Command>(
      reserved::Trace.Use({"[REF]", "[--check CHECK [--workflow WORKFLOW]]", "[--failed]", kCommonUsage,
                           output::OutputOptions::Use({"json"})}),
      "Show the commands a check ran.");
  cmd->long_help =
      "Print what ran under each step of a check: the step's exec tree, every process the step started as the guest "
      "kernel observed it, with each program's name, wall time and how it ended.\n\n"
      "REF names the Run as for \"checks logs\": \".\" or a directory (the default), a pull request, a full commit "
      "SHA, a Run id or a prefix of one, or a WorkflowRun outside a Run by its full id. With --check that check's "
      "steps are shown; without it every check with a recorded tree, each introduced by a line naming it.\n\n"
      "A tree names programs, never command lines, and identical sibling processes share one line:\n"
      "  cc1 ×312  41s total  exit 0\n"
      "A tree marked INCOMPLETE lost events or was cut to fit; its shape may be wrong where spans are missing.\n\n"
      "For a failed step the output names a likely failing command. It is INFERRED from the tree, never recorded: "
      "shells and build tools routinely absorb non-zero exits, so the candidate can be wrong. --failed prints only "
      "failed steps, each as the path from the step's command down to that candidate.\n\n"
      "Program names and step labels come from the repository and the guest, so any that could move the cursor are "
      "printed quoted. With -o json each step's document is one JSON object per line.";
  cmd->example =
      "  # Every step's tree for this checkout's test check\n"
      "  zolva checks trace --check test\n\n"
      "  # Only the path to each failed step's likely failing command\n"
      "  zolva checks trace acme/app#123 --check test --failed\n\n"
      "  # Each step's document as JSON\n"
      "  zolva checks trace --check test -o json | jq .";
  cmd->args = atMostArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  selector->AddFlags(*cmd);
  cmd->LocalFlags().BoolVar(failed.get(), "failed", "", false,
                            "Print only failed steps, each as the path from the step's command down to its inferred "
                            "failing command.");
  cmd->run = [opts, selector, failed](cli::Command& c, const cli::Args& args) -> zolva::Status {
    // Built anew for each invocation, after the flags are parsed. Only "json" is offered as a
    // named format; the drawing is what prints without it.
    checksTraceImpl e;
    e.init(c, *opts, {"json"});
    return e.Trace(c.GetContext(), args.empty() ? "" : args[0], selector->Check, selector->Workflow, *failed);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
