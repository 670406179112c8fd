// `checks logs [REF] [--check CHECK] [--follow] [--attempt N] [views]`: a
// check's log copied page by page (and followed into its retries) with the
// annotations the plane's parser read back, or one bounded view of it.
#include <set>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "checks/logview/view.h"
#include "checks/resolve/lookup.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_logs_view.h"
#include "commands/reserved/reserved.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace {

// Sent with each log page request while following, as the time the plane may hold the call open
// for new bytes; a plain read sends 0.
constexpr int32_t kFollowWaitSeconds = 20;

// An error with no RPC status gives nullopt, which equals no code, so callers can compare the
// result directly without checking it first.
std::optional<int> rpcCode(const Error& err) {
  auto status = FindRpcStatus(err);
  if (!status) return std::nullopt;
  return status->code;
}

int32_t attemptOf(const runs::JobRecord& job) { return job.currentAttempt; }

class checksLogsImpl : public checksImpl {
 public:
  // The pause between reads of a run while waiting for a log, a retry or new checks.
  Duration poll = std::chrono::seconds(2);
  // Empty means the whole log is copied; otherwise it names the bounded view that Logs reads for a
  // single check.
  std::string view;
  ChecksLogsOptions o;

  Status Logs(const Context& ctx, const std::string& refText, const std::string& check, const std::string& workflow,
              bool raw);

 private:
  Status printCheck(const Context& ctx, guestOutput& out, const runs::WorkflowRunRecord& run,
                    const runs::JobRecord& check);
  // What copyJobLog leaves for the annotations. endsWithLF starts true so that an empty log gets
  // no stray blank line, and attempt is the last one copied, which may be later than the one first
  // asked for.
  struct Copied {
    bool endsWithLF = true;
    int32_t attempt = 0;
  };
  Result<Copied> copyJobLog(const Context& ctx, guestOutput& out, const std::string& run, runs::JobRecord check);
  Result<runs::JobRecord> awaitLog(const Context& ctx, const std::string& run, const runs::JobRecord& check);
  Result<runs::JobRecord> awaitRetry(const Context& ctx, const std::string& run, const std::string& check,
                                     int32_t attempt);
  // done speaks for the whole workflow run, not for the job: a finished job in a run that is still
  // going has done false.
  struct Read {
    runs::JobRecord job;
    bool done = false;
  };
  Result<Read> readJob(const Context& ctx, const std::string& run, const std::string& check);
  Status printAnnotations(const Context& ctx, const std::string& run, const std::string& check, int32_t attempt,
                          bool endsWithLF);
  // Ends early with the context's error when the context ends during the wait, which is how
  // cancelling breaks the polling loops.
  Status sleepContext(const Context& ctx, Duration d) {
    if (ctx.WaitFor(d)) return ctx.Err();
    return OkStatus();
  }
};

// Fetches the whole workflow run afresh and finds the check by its exact name. A check that has
// vanished from the run is an error, so the waiting loops cannot spin on it forever.
Result<checksLogsImpl::Read> checksLogsImpl::readJob(const Context& ctx, const std::string& run,
                                                     const std::string& check) {
  auto got = runs::GetWorkflowRunRecord(ctx, *runs, run);
  if (!got.ok()) return WrapText(got.error(), "reading " + run + ": " + got.error().Message());
  for (const runs::JobRecord& job : got->jobs)
    if (job.name == check) return Read{job, got->phase == runs::kPhaseDone};
  return zolva::Errorf("check {} is no longer part of {}", gotext::Quote(guestCell(check)), run);
}

// One step of a wait, not the full wait: the loop is in copyJobLog, which tries the log again
// after each call. A newer attempt returns at once, a finished run with no newer attempt is an
// error, and anything else sleeps one poll and hands back the fresh record.
Result<runs::JobRecord> checksLogsImpl::awaitLog(const Context& ctx, const std::string& run,
                                                 const runs::JobRecord& check) {
  ZOLVA_ASSIGN_OR_RETURN(Read got, readJob(ctx, run, check.name));
  if (attemptOf(got.job) > attemptOf(check)) return got.job;
  if (got.done) return zolva::Errorf("check {} of {} finished without a log", gotext::Quote(guestCell(check.name)), run);
  ZOLVA_RETURN_IF_ERROR(sleepContext(ctx, poll));
  return got.job;
}

Result<runs::JobRecord> checksLogsImpl::awaitRetry(const Context& ctx, const std::string& run, const std::string& check,
                                                   int32_t attempt) {
  for (;;) {
    ZOLVA_ASSIGN_OR_RETURN(Read got, readJob(ctx, run, check));
    // Stops when no retry is to be expected or when one has begun. The caller tells these apart by
    // comparing attempts: after attempt 1, a record at 2 means go on, and one still at 1 means
    // finished.
    if (got.done || got.job.phase == runs::kPhaseDone || attemptOf(got.job) > attempt) return got.job;
    ZOLVA_RETURN_IF_ERROR(sleepContext(ctx, poll));
  }
}

// Copies pages from offset until the attempt ends or, without --follow, until a running log has no
// more bytes for now. check is taken by value because the waits replace it with newer records.
Result<checksLogsImpl::Copied> checksLogsImpl::copyJobLog(const Context& ctx, guestOutput& out, const std::string& run,
                                                          runs::JobRecord check) {
  Copied c;
  c.attempt = o.Attempt != 0 ? o.Attempt : attemptOf(check);
  // A pinned attempt is never waited for or followed into a retry: --follow --attempt 1 stops when
  // attempt 1 ends.
  const bool waiting = o.Follow && o.Attempt == 0;
  int64_t offset = 0;
  // Followed pages come no faster than the plane has bytes (an empty one
  // waits a poll); a read to the end stops at the page cap.
  int pages = 0;
  for (;;) {
    // Counted before the read, so exactly kMaxLogPages pages are fetched before the error. The
    // waiting branches that restart the loop run only with --follow and do not use up the count.
    if (!o.Follow && ++pages > runs::kMaxLogPages)
      return runs::TooManyLogPages("check " + gotext::Quote(guestCell(check.name)));
    // Attempt 0 with no log means there is nothing to ask for yet, so the record is refreshed
    // until it has an attempt or a log.
    if (waiting && c.attempt == 0 && !check.hasLog) {
      ZOLVA_ASSIGN_OR_RETURN(check, awaitLog(ctx, run, check));
      c.attempt = attemptOf(check);
      continue;
    }
    auto page = runs::GetJobLogPage(ctx, *runs, run, check.name, offset, c.attempt, o.Follow ? kFollowWaitSeconds : 0);
    if (!page.ok()) {
      auto code = rpcCode(page.error());
      if (code == rpccode::kUnimplemented) return NewError("this control plane stores no job logs");
      // Not found is taken as "not written yet" only while following the current attempt and
      // before any offset has been reached. Later in the log it is a real error. A retry resets
      // offset to 0, so its log may be waited for in the same way.
      if (code == rpccode::kNotFound && waiting && offset == 0) {
        ZOLVA_ASSIGN_OR_RETURN(check, awaitLog(ctx, run, check));
        // The larger number is kept so that a record behind the attempt already reached cannot
        // send the copy back to an older one.
        c.attempt = std::max(c.attempt, attemptOf(check));
        continue;
      }
      return WrapText(page.error(), "reading the log of check " + gotext::Quote(guestCell(check.name)) + ": " +
                                        page.error().Message());
    }
    // An empty page leaves endsWithLF alone, so it still describes the last byte written.
    if (!page->content.empty()) {
      ZOLVA_RETURN_IF_ERROR(out.Write(page->content));
      c.endsWithLF = page->content.back() == '\n';
    }
    if (page->ended) {
      if (!waiting) return c;
      // The end of this attempt's log is not yet the end of the check, so the job is watched until
      // it is done or a new attempt shows up.
      ZOLVA_ASSIGN_OR_RETURN(check, awaitRetry(ctx, run, check.name, c.attempt));
      if (attemptOf(check) <= c.attempt) return c;
      // The heading goes straight to Out, past the guest writer, so whatever that writer still
      // holds has to come out first. A log that stopped in mid-line then gets a newline, so the
      // heading starts on its own line.
      ZOLVA_RETURN_IF_ERROR(out.Flush());
      if (!c.endsWithLF) ZOLVA_RETURN_IF_ERROR(writeText(Out, "\n"));
      ZOLVA_RETURN_IF_ERROR(writeText(Out, fmt::format("=== attempt {} ===\n", attemptOf(check))));
      // Offsets belong to one attempt's log, so the new attempt is read from the start. endsWithLF
      // is true again because the heading has just ended its line.
      offset = 0;
      c.attempt = attemptOf(check);
      c.endsWithLF = true;
      continue;
    }
    // Without --follow only an empty live page stops the copy: the log is still growing, but this
    // read has caught up with it. An empty page that is neither live nor ended is stepped over by
    // moving to nextOffset.
    if (o.Follow || !page->live || !page->content.empty()) {
      // A plane that answers a follow call at once with an empty live page
      // would otherwise be asked again and again without a pause.
      if (o.Follow && page->content.empty()) ZOLVA_RETURN_IF_ERROR(sleepContext(ctx, poll));
      offset = page->nextOffset;
      continue;
    }
    return c;
  }
}

// Annotations are an extra to a log already printed, so failing to read them never fails the
// command. Not found and unimplemented pass silently, and other errors give a warning.
Status checksLogsImpl::printAnnotations(const Context& ctx, const std::string& run, const std::string& check,
                                        int32_t attempt, bool endsWithLF) {
  auto got = runs::GetJobLogAnnotationRecords(ctx, *runs, run, check, attempt);
  if (!got.ok()) {
    auto status = FindRpcStatus(got.error());
    // An error without an RPC status counts as unknown and so falls through to the warning.
    const int code = status ? status->code : rpccode::kUnknown;
    if (code == rpccode::kNotFound || code == rpccode::kUnimplemented) return OkStatus();
    const std::string message = status ? status->message : got.error().Message();
    Err.Printf("warning: reading the annotations of check {}: {}\n", gotext::Quote(guestCell(check)), message);
    return OkStatus();
  }
  std::string lines;
  for (const runs::AnnotationRecord& a : got->annotations) {
    // Keeps only the github parser's errors, warnings and notices. If none is left, nothing is
    // printed, not even the heading or the note about unread lines.
    if (a.parser != "github") continue;
    if (a.level != "error" && a.level != "warning" && a.level != "notice") continue;
    lines += a.level + ": " + guestCell(a.message) + "\n";
  }
  if (lines.empty()) return OkStatus();
  std::string text = endsWithLF ? "" : "\n";
  text += "--- annotations ---\n" + lines;
  if (got->limited) text += "(not every line of the log could be read for annotations)\n";
  (void)writeText(Out, text);
  return OkStatus();
}

Status checksLogsImpl::printCheck(const Context& ctx, guestOutput& out, const runs::WorkflowRunRecord& run,
                                  const runs::JobRecord& check) {
  ZOLVA_ASSIGN_OR_RETURN(Copied c, copyJobLog(ctx, out, run.name, check));
  // The annotations are written directly to Out, so the log has to be flushed before them.
  ZOLVA_RETURN_IF_ERROR(out.Flush());
  // A log copied under attempt 0 has no numbered attempt to ask annotations for.
  if (c.attempt < 1) return OkStatus();
  return printAnnotations(ctx, run.name, check.name, c.attempt, c.endsWithLF);
}

// With --check it prints one view or one whole log and returns. Without it, it makes passes over
// the target's workflow runs and prints each check's log once; --follow repeats the passes until
// all of them are done.
Status checksLogsImpl::Logs(const Context& ctx, const std::string& refText, const std::string& check,
                            const std::string& workflow, bool raw) {
  // Parsed before dial, so a malformed REF fails without a connection. No REF means the current
  // directory.
  ZOLVA_ASSIGN_OR_RETURN(checksRef ref, resolve::parseChecksRef(refText.empty() ? "." : refText));
  ZOLVA_RETURN_IF_ERROR(dial(ctx));
  ZOLVA_ASSIGN_OR_RETURN(resolve::TargetRecord target, resolve::ResolveTargetRecord(ctx, *runs, parent, ref));
  guestOutput out = guest(raw);
  if (!check.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<runs::WorkflowRunRecord> children,
                           resolve::ChildRecords(ctx, *runs, parent, target));
    ZOLVA_ASSIGN_OR_RETURN(resolve::CheckRecord picked, findCheck(children, check, workflow));
    if (!view.empty()) {
      logview::Job job = checksLogJob(picked.workflowRun, picked.job, o.Attempt);
      ZOLVA_ASSIGN_OR_RETURN(logview::Result result, readChecksLogView(ctx, *runs, view, job, o));
      return printChecksLogView(*this, result, raw);
    }
    return printCheck(ctx, out, picked.workflowRun, picked.job);
  }
  // Checks already printed, kept across passes so that --follow does not repeat them.
  std::set<std::string> printed;
  for (;;) {
    const std::string runName = target.run.name;
    ZOLVA_ASSIGN_OR_RETURN(std::vector<runs::WorkflowRunRecord> children,
                           resolve::ChildRecords(ctx, *runs, parent, target));
    // allDone rests on the records read at the start of the pass. A run that finishes while logs
    // are being printed therefore gets one more pass, which picks up logs that appeared meanwhile.
    bool considered = false, allDone = true, printedThisPass = false;
    for (const runs::WorkflowRunRecord& child : children) {
      // Skipped before allDone is touched, so with --workflow the other workflows cannot keep
      // --follow going.
      if (!workflow.empty() && child.workflow != workflow) continue;
      considered = true;
      if (!child.skipped && child.phase != runs::kPhaseDone) allDone = false;
      for (const runs::JobRecord& job : child.jobs) {
        // The NUL byte keeps the two names apart, so "a" with "bc" and "ab" with "c" make
        // different keys. It is built by count because the literal "\0" would append nothing.
        const std::string key = child.name + std::string(1, '\0') + job.name;
        // A check without a log is passed over but not recorded, so a later pass can still print
        // it.
        if (printed.count(key) != 0 || !job.hasLog) continue;
        ZOLVA_RETURN_IF_ERROR(writeText(Out, "=== check " + describeSelector(job.name, child.workflow) + " ===\n"));
        ZOLVA_RETURN_IF_ERROR(printCheck(ctx, out, child, job));
        printed.insert(key);
        printedThisPass = true;
      }
    }
    // Raised in the first pass even with --follow, so a mistyped workflow name fails at once
    // instead of waiting.
    if (!workflow.empty() && !considered)
      return zolva::Errorf("no workflow {} in {}", gotext::Quote(guestCell(workflow)), runName);
    // With no workflow runs at all allDone stays true, so --follow ends here with the error too.
    if (!o.Follow || allDone) {
      if (!printed.empty()) return OkStatus();
      return zolva::Errorf("no check of {} has a log yet", runName);
    }
    // After a pass that printed something the target is read again at once, as more logs may have
    // appeared during the copying.
    if (!printedThisPass) ZOLVA_RETURN_IF_ERROR(sleepContext(ctx, poll));
    ZOLVA_ASSIGN_OR_RETURN(target, resolve::RefreshTargetRecord(ctx, *runs, parent, target));
  }
}

}  // namespace

// The flags write into this object, so it has to outlive the command; checksLogs sees to that by
// capturing its shared pointer in run. Attempt is not bound here but copied in when the command
// runs.
void ChecksLogsOptions::AddFlags(cli::Command& cmd) {
  cli::FlagSet& f = cmd.LocalFlags();
  f.BoolVar(&Follow, "follow", "f", false,
            "Keep reading a running check's live output until it finishes, waiting for a check that has not started.");
  f.BoolVar(&Errors, "errors", "", false,
            "Show only the lines the control plane's log parser names as errors, with --context lines around each. "
            "Needs --check.");
  f.StringVar(&Grep, "grep", "", "",
              "Show only the lines matching this RE2 regular expression, with --context lines around each. Needs "
              "--check.");
  f.IntVar(&Tail, "tail", "", 0, "Show only the log's last N lines, as many of them as fit in 16 KiB. Needs --check.");
  f.Int64Var(&Offset, "offset", "", 0,
             "Start --errors or --grep at this byte of the log, or read the window of --limit-bytes bytes from it. "
             "Needs --check.");
  f.Int64Var(&LimitBytes, "limit-bytes", "", 0,
             "Read exactly this many bytes of the log from --offset (64 KiB when only --offset is given). Needs "
             "--check.");
  f.IntVar(&Context, "context", "C", 0, "With --errors or --grep, show this many lines before and after each one.");
  f.IntVar(&Max, "max", "", 0,
           "With --errors or --grep, show at most this many of them (10 errors or 20 matches by default).");
}

std::unique_ptr<cli::Command> checksLogs() {
  auto opts = std::make_shared<ChecksOptions>();
  auto selector = std::make_shared<CheckSelector>();
  auto rawOpt = std::make_shared<RawOutputOptions>();
  auto logs = std::make_shared<ChecksLogsOptions>();
  auto attempt = std::make_shared<int>(0);
  auto cmd = std::make_unique<cli::Command>(
      reserved::Logs.Use({"[REF]", "[--check CHECK [--workflow WORKFLOW]]", "[--follow]", "[--attempt N]",
                          "[--errors [-C N] [--max N] [--offset BYTES] | --grep RE [-C N] [--max N] [--offset BYTES] | "
                          "--tail N | --offset BYTES [--limit-bytes N]]",
                          "[--raw]", kCommonUsage, output::OutputOptions::Use({"json"})}),
      "Print a check's log.");
  cmd->long_help =
      "Print the combined output of a Run's checks, then each check's annotations (the ::error, ::warning and "
      "::notice lines) as the control plane's log parser read them back.\n\n"
      "REF is \".\" or a directory (the default), a pull request URL or owner/repo#N, a full 40-character commit SHA, "
      "or a Run id or a prefix of one; a commit or pull request with several Runs reads the newest. A WorkflowRun "
      "outside a Run is named by its full id.\n\n"
      "--check names the check; --workflow is needed only when two workflows share a check name. Without --check "
      "every check that has a log is printed, each introduced by a line naming it.\n\n"
      "The bounded views read only part of one check's log and need --check:\n"
      "  --errors   the lines the log parser names as errors, with -C lines around each\n"
      "  --grep RE  the lines matching an RE2 expression, with -C lines around each\n"
      "  --tail N   the last N lines, as many as fit in 16 KiB\n"
      "  --offset BYTES [--limit-bytes N]  a byte window\n"
      "Each excerpt is headed by its byte range, and a view that left something out ends with the offset to "
      "continue from. Stretches the control plane no longer keeps read \"# [not retained: ...]\". With -o json each "
      "excerpt is one JSON object per line and a last \"summary\" object follows.\n\n"
      "--follow keeps reading a running check's output until it finishes, waits for a check that has not started, "
      "and follows a check retried meanwhile into its new attempt. --attempt N reads that attempt instead of the "
      "current one.\n\n"
      "On a terminal the log is written sanitised; when standard output is not a terminal, or with --raw, as raw "
      "bytes.";
  cmd->example =
      "  # This checkout's test check\n"
      "  zolva checks logs --check test\n\n"
      "  # Follow a running check\n"
      "  zolva checks logs acme/app#123 --check test --workflow go --follow\n\n"
      "  # The first attempt of a retried check\n"
      "  zolva checks logs 0f3a --check e2e --attempt 1\n\n"
      "  # The error lines with three lines around each\n"
      "  zolva checks logs acme/app#123 --check test --errors -C 3\n\n"
      "  # Find failures, then read around one\n"
      "  zolva checks logs acme/app#123 --check test --grep '^--- FAIL'\n"
      "  zolva checks logs acme/app#123 --check test --offset 81920 --limit-bytes 4096";
  cmd->args = atMostArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  selector->AddFlags(*cmd);
  rawOpt->AddFlags(*cmd);
  logs->AddFlags(*cmd);
  cmd->LocalFlags().IntVar(attempt.get(), "attempt", "", 0,
                           "Read this attempt of the check instead of its current one. Needs --check.");
  cmd->run = [opts, selector, rawOpt, logs, attempt](cli::Command& c, const cli::Args& args) -> zolva::Status {
    // Tests whether the flag was given, not its value, because 0 is the default and means the
    // current attempt. An explicit --attempt 0 is therefore refused.
    if (c.LocalFlags().Changed("attempt")) {
      if (selector->Check.empty()) return NewError("--attempt needs --check");
      if (*attempt < 1) return NewError("--attempt must be positive");
    }
    // A new object for each run, so nothing carries over from an earlier one.
    checksLogsImpl e;
    // init has to come before the validation, which is handed e.OutputFormat.
    e.init(c, *opts, {"json"});
    // Set before the options are validated and copied into e.o, since copyJobLog and the views
    // read the attempt from that copy.
    logs->Attempt = *attempt;
    ZOLVA_RETURN_IF_ERROR(validateChecksLogsView(c, selector->Check, selector->Workflow, e.OutputFormat, *logs));
    e.view = logs->View(c);
    e.o = *logs;
    return e.Logs(c.GetContext(), args.empty() ? "" : args[0], selector->Check, selector->Workflow, rawOpt->Raw);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
