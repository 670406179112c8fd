// The spine of the `checks` sub-commands that talk to the sandbox plane:
// their flag sets, the checks context with its one connection, the choice
// of one check, the status vocabulary, the time and
// duration cells, and the one tab-aligned column writer of the family.
#pragma once

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/rpc_status.h"
#include "checks/resolve/lookup.h"
#include "checks/resolve/ref.h"
#include "checks/runs/run_records.h"
#include "checks/runs/stats.h"
#include "commands/checks/checks.h"
#include "frame/impl.h"
#include "base/printable.h"

// The run API's records are only named here: the commands read the plain
// records of checks/runs/run_records.h, and the overloads over messages
// below only convert (for the tests that build messages).
namespace google::protobuf {
class Timestamp;
}  // namespace google::protobuf
namespace zolvane::sandbox::runtime::workflowrun::v1 {
class InferredCommand;
class JobAttempt;
class JobRun;
class Run;
class RunEvent;
class StepRun;
class WorkflowRun;
class WorkflowRunStatsCounts;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1
namespace zolvane::sandbox::runtime::workflow::v1 {
enum Trigger : int;
}  // namespace zolvane::sandbox::runtime::workflow::v1
namespace zolvane::sandbox::runtime::verdict::v1 {
enum Outcome : int;
}  // namespace zolvane::sandbox::runtime::verdict::v1
namespace zolva::platform::sandbox {
class WorkflowRunsClient;
}  // namespace zolva::platform::sandbox
namespace zolva::resolve {
class noPlatformVerdictError;
}  // namespace zolva::resolve
namespace zolva::runs {
struct ReporterAggregate;
}  // namespace zolva::runs

namespace zolva::commands::checks {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
using resolve::checksRef;
using resolve::describeSelector;
using resolve::findCheck;

std::unique_ptr<cli::Command> checksStatus();
std::unique_ptr<cli::Command> checksList();
std::unique_ptr<cli::Command> checksStats();
std::unique_ptr<cli::Command> checksDescribe();
std::unique_ptr<cli::Command> checksAttempts();
std::unique_ptr<cli::Command> checksEvents();
std::unique_ptr<cli::Command> checksCancel();
// Planning, rerunning, analytics and the terms.
std::unique_ptr<cli::Command> checksRun();
std::unique_ptr<cli::Command> checksRerun();
std::unique_ptr<cli::Command> checksTop();
std::unique_ptr<cli::Command> checksTrends();
std::unique_ptr<cli::Command> checksAcceptTerms();

// The long help's sentence on REF.
inline constexpr char kRefSentence[] =
    "REF is a directory (its HEAD), a pull request URL or owner/repo#N, a full 40-character commit SHA, or a Run or "
    "WorkflowRun id; the current directory by default.";
// The usage fragment of the common flags.
inline constexpr char kCommonUsage[] = "[--sandbox-url URL] [--parent ORGANIZATION_NAME | ORGANIZATION_ID]";

struct ChecksOptions {
  std::string SandboxURL;
  std::string Instance;  // --parent, --group or --instance
  std::string Token;

  void AddFlags(cli::Command& cmd);
};
// AddFlags, with --token marked sensitive so the logged command line hides it.
void addChecksFlags(cli::Command& cmd, ChecksOptions& opts);

struct CheckSelector {
  std::string Check;
  std::string Workflow;

  void AddFlags(cli::Command& cmd);
};

struct RawOutputOptions {
  bool Raw = false;

  void AddFlags(cli::Command& cmd);
};

// The checks context: the command's Impl, its options and, once connected,
// the parent instance and the WorkflowRuns client.
// The clock of the commands' waits: tests drive it without waiting.
struct checksClock {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<zolva::Status(const Context&, Duration)> sleep;
  static checksClock System();
};
// The run API's collection of the organization `instance` names (or the
// default group's): "instances/" and its id.
Result<std::string> checksInstanceParent(const Context& ctx, const Impl& impl, const std::string& instance);
// The bearer audience of a sandbox plane URL; "" for plain http.
Result<std::string> checksAudience(const std::string& url);

// Waits until the duration has passed or the context ends (its error).
zolva::Status checksSleep(const Context& ctx, Duration d);

// A pull request's fresh Run after a rerun: polled every 5 s, at most 5 min.
inline constexpr std::chrono::seconds kRerunPoll{5};
inline constexpr std::chrono::minutes kRerunWait{5};

class checksImpl : public Impl {
 public:
  checksImpl() : Impl(std::cin, std::cout, std::cerr) {}

  ChecksOptions* opts = nullptr;
  std::shared_ptr<platform::sandbox::WorkflowRunsClient> runs;
  bool terminal = false;
  std::string parent;

  // A fresh Impl on the command's streams accepting `formats`.
  void init(cli::Command& cmd, ChecksOptions& options, const std::vector<std::string>& formats);
  // Resolves the parent and dials the plane, each once per command.
  Status dial(const Context& ctx);
  // Streamed guest text on Out: raw with `raw` or off a terminal.
  guestOutput guest(bool raw) const { return guestOutput(Out, raw || !terminal); }
  bool json() const { return OutputFormat == "json"; }

  // A WorkflowRun and one of its jobs.
  using TargetCheck = resolve::CheckRecord;
  // The check a REF and a selector name.
  Result<TargetCheck> findTargetCheck(const Context& ctx, const std::string& check, const std::string& workflow,
                                      const checksRef& ref);

  Status Cancel(const Context& ctx, const std::string& run, bool force);
  Status Events(const Context& ctx, const std::string& check, const std::string& workflow, int32_t attempt,
                const checksRef& ref);
  Status Attempts(const Context& ctx, const std::string& check, const std::string& workflow, const checksRef& ref);

  // Rerunning: a postsubmit Run at once, a pull request's through its
  // newest Run, and a pull request the platform ran only a WorkflowRun for.
  checksClock clock = checksClock::System();
  Status Rerun(const Context& ctx, const std::string& ref, bool watch);
  Result<runs::RunRecord> callRerun(const Context& ctx, const std::string& name);
  Status rerunPullRequest(const Context& ctx, const runs::RunRecord& run, bool watch, const checksRef& asked);
  Status rerunPullRequestWorkflowRun(const Context& ctx, bool watch, const Error& unresolved, const checksRef& asked);
  // Status of the named Run, watching.
  Status follow(const Context& ctx, const std::string& name);

 private:
  std::shared_ptr<void> keep_;  // what the connection's token source holds on to
};

// Tab-separated cells aligned into columns, each as wide as its widest cell
// among adjacent lines plus `gap` spaces; a line's last cell is not padded.
class checksTable {
 public:
  explicit checksTable(int gap = 2) : gap_(gap) {}
  // A line of cells, each value as printable::Arg makes it.
  template <class... A>
  void Printf(printable::FormatString<A...> f, A&&... a) {
    text_ += printable::Format(f, std::forward<A>(a)...).str();
  }
  void Write(std::string_view text) { text_ += text; }
  std::string String() const;
  // Writes the aligned text and starts over.
  Status Flush(const printable::Writer& out);

 private:
  int gap_;
  std::string text_;
};

// The argument rule of the sub-commands that take none: a word is an
// unknown command, as the parser says of a group.
Status refuseArguments(cli::Command& cmd, const cli::Args& args);
// "accepts at most %d arg(s), received %d" and "accepts %d arg(s), received %d".
cli::PositionalArgs atMostArgs(int n);
cli::PositionalArgs exactArgs(int n);

// A rendering written whole, cleaned with its line breaks kept (style::
// KeepLines), failing when the stream does.
Status writeText(const printable::Writer& out, std::string_view text);

// The status vocabulary.
std::string checksPhaseName(int phase);
// The outcome's name without "OUTCOME_": "PASSED", "DEPENDENCY_FAILED".
std::string checksOutcomeName(int outcome);
// The outcome name of a record that is DONE, else "".
std::string checksDoneOutcome(int phase, int outcome);
// "passed", "cancelling", "running", "no outcome" ...
std::string checksStatusWord(std::string_view phase, std::string_view outcome, bool cancelRequested);
std::string checksPullRequest(const runs::RunRecord& run);
std::string checksCommitText(std::string_view repository, std::string_view revision);
// "presubmit", "postsubmit", or "" for a Run without a context.
std::string checksTriggerName(const runs::RunRecord& run);

struct checksStatusCheck {
  std::string Workflow, Check, Phase, Outcome;
  int32_t ExitCode = 0;
  bool Advisory = false;
  std::string RequestLabel, Reason;
};
std::string checksCheckStatusText(const checksStatusCheck& check);

struct checksNoRunCheck {
  std::string Title, Error;
  // The title and each error line under `indent`.
  std::string text(std::string_view indent) const;
};
std::optional<zolva::runs::ReporterAggregate> checksAggregateOf(const runs::RunRecord& run);

// Go's duration text ("1m0s", "250ms", "0s").
std::string checksDurationText(Duration d);
// RFC 3339 UTC to the second, "-" when unset.
std::string checksTime(const runs::OptionalTime& t);
// end - start to the nearest second, "-" when either is unset.
std::string checksDuration(const runs::OptionalTime& start, const runs::OptionalTime& end);
std::string checksTimings(const runs::AttemptRecord& attempt);
// "14:07:09.042", "-" when unset.
std::string checksEventTime(const runs::OptionalTime& t);
std::string checksEventText(const runs::EventRecord& event);

inline std::string checksTime(const google::protobuf::Timestamp* t) { return checksTime(runs::TimeOf(t)); }
inline std::string checksDuration(const google::protobuf::Timestamp* start, const google::protobuf::Timestamp* end) {
  return checksDuration(runs::TimeOf(start), runs::TimeOf(end));
}
inline std::string checksTimings(const wr::JobAttempt& attempt) { return checksTimings(runs::AttemptRecordOf(attempt)); }
inline std::string checksEventTime(const google::protobuf::Timestamp* t) { return checksEventTime(runs::TimeOf(t)); }
inline std::string checksEventText(const wr::RunEvent& event) { return checksEventText(runs::EventRecordOf(event)); }

// RUN of `describe` as a REF: a WorkflowRun resource name, else a Run.
checksRef checksRunRef(const std::string& text);
// Every event stream of a Run or WorkflowRun, through the run API's reader
// (which fails when the history cursor stands still or cycles).
Result<std::vector<runs::StreamRecord>> readChecksRunEvents(const Context& ctx,
                                                            platform::sandbox::WorkflowRunsClient& client,
                                                            const std::string& name);
// A reader's error under the caller's own wording: `ours`, then the
// reader's text without `readerPrefix`; the cause is kept.
Error rewordReader(const Error& err, std::string_view readerPrefix, const std::string& ours);
// "<indent>error:\t<message>", then any plan-refusal hints under it.
void printChecksError(std::ostream& out, const RpcStatus& status, std::string_view indent);
std::string checksJobStatusText(const runs::JobRecord& job);
std::string checksStepStatusText(const runs::StepRecord& step);
std::string checksInferredCommand(const runs::InferredCommandRecord& command);
inline std::string checksJobStatusText(const wr::WorkflowRun& run, const wr::JobRun& job) {
  return checksJobStatusText(runs::JobRecordOf(runs::WorkflowRunRecordOf(run).workflow, job));
}
inline std::string checksStepStatusText(const wr::StepRun& step) {
  return checksStepStatusText(runs::StepRecordOf(step));
}
inline std::string checksInferredCommand(const wr::InferredCommand& command) {
  return checksInferredCommand(runs::InferredCommandRecordOf(command));
}

// `--repo` as the plane names repositories: owner/repo gains the GitHub web
// host, a URL loses its scheme and ".git", host/path stays.
std::string checksRepository(std::string_view text);
Result<::zolvane::sandbox::runtime::workflow::v1::Trigger> checksParseTrigger(std::string_view text);
Result<::zolvane::sandbox::runtime::verdict::v1::Outcome> checksParseOutcome(std::string_view text);

// The stats cells: the eight counts ("-" for 0), failed over decided, and a
// median rounded to 10 ms.
std::string checksStatsCells(const runs::StatsCounts& counts);
inline std::string checksStatsCells(const wr::WorkflowRunStatsCounts& counts) {
  return checksStatsCells(runs::StatsCountsOf(counts));
}
std::string checksFailurePercent(const runs::StatsCounts& counts);
inline std::string checksFailurePercent(const wr::WorkflowRunStatsCounts& counts) {
  return checksFailurePercent(runs::StatsCountsOf(counts));
}
std::string checksMedian(std::optional<double> seconds);

// Who started a Run ("GitHub for pull request acme/app#12", "GitHub as a
// postsubmit of refs/heads/main"); "" when no forge did.
std::string githubStarted(const runs::RunRecord& run);
inline std::string githubStarted(const wr::Run& run) { return githubStarted(runs::RunRecordOf(run)); }

// `checks status` and the follow-up display of `checks run` and `rerun`.
class checksStatusImpl : public checksImpl {
 public:
  explicit checksStatusImpl(const checksImpl& base) : checksImpl(base) {}
  bool watch = false;
  Duration interval = std::chrono::seconds(5);

  zolva::Status Status(const Context& ctx, checksRef ref);

 private:
  zolva::Status printNoVerdict(const resolve::noPlatformVerdictError& none);
};

// Planning and rerunning.
// The pull request's fresh Run after its rerun, or one of the four ends of
// the wait (moved head, a check without a Run, a base without checks, time).
Result<runs::RunRecord> awaitPullRequestRerun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                              const std::string& parent, const std::string& rerunName,
                                              const std::string& head, const std::string& label, const checksRef& pr,
                                              const std::optional<zolva::runs::ReporterAggregate>& before,
                                              const checksClock& clock);
// The same wait over a resolver, answering the fresh Run's message: for
// callers that hold messages (a resolver's header names them).
template <class Resolver>
auto awaitPullRequestRerun(const Context& ctx, const Resolver& resolver, const std::string& rerunName,
                           const std::string& head, const std::string& label, const checksRef& pr,
                           const std::optional<zolva::runs::ReporterAggregate>& before, const checksClock& clock)
    -> decltype(resolver.resolveRun(ctx, pr)) {
  using Run = std::remove_cvref_t<decltype(*resolver.resolveRun(ctx, pr))>;
  ZOLVA_ASSIGN_OR_RETURN(runs::RunRecord fresh, awaitPullRequestRerun(ctx, resolver.runs(), resolver.parent(), rerunName,
                                                                      head, label, pr, before, clock));
  return static_cast<const Run&>(*fresh.message);
}
// The part of a resource name after its last "/".
std::string checksRunID(const std::string& name);

}  // namespace zolva::commands::checks
