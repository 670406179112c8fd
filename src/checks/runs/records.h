// Readings of Run and WorkflowRun records that every caller relies on:
// which kind a name names, a lone WorkflowRun seen as a Run, which commit
// ran, the forge reporter's aggregate, deferred weakenings, the request
// label of a check that runs only on request, a job's failed step and the
// go test event a failure record points at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolvane::sandbox::runtime::workflowrun::v1 {
class DeferredWeakening;
class JobRun;
class LogRange;
class Run;
class StepRun;
class TrustRecord;
class WorkflowRun;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

// A name holding "/workflowRuns/" names a WorkflowRun, any other a Run.
bool NamesWorkflowRun(std::string_view name);

// A WorkflowRun outside any Run read as its own Run: its name, source,
// head and merge-tree revisions, context, phase, outcome, times and
// deferred weakenings; nothing else.
wr::Run WorkflowRunAsRun(const wr::WorkflowRun& run);

// What the tested revision of a run is.
enum class TestedCommit {
  kLateMerge,  // the head merged onto the base revision late
  kTestMerge,  // a test merge of the pull request's head
  kCommit,     // the commit itself
};

template <class Record>
TestedCommit TestedCommitOf(const Record& run) {
  if (!run.github_merge_tree().empty()) return TestedCommit::kLateMerge;
  if (!run.github_head_revision().empty()) return TestedCommit::kTestMerge;
  return TestedCommit::kCommit;
}

// The commit a report names for a pull request's run: the head when set,
// else the tested revision.
template <class Record>
const std::string& PullRequestCommit(const Record& run) {
  return run.github_head_revision().empty() ? run.source_context().revision() : run.github_head_revision();
}

// Cancellation was asked for and has not finished.
bool CancellationPending(const wr::Run& run);
bool CancellationPending(const wr::WorkflowRun& run);

// The aggregate check the forge reporter keeps in reporter_state.
struct ReporterAggregate {
  int64_t id = 0;
  std::string status;
  std::string run_name;
  std::string title;
  std::string error;
  bool unstaged = false;

  // The check completed with no Run in place of a Run's result; title and
  // error give the reason.
  bool CompletedWithoutRun() const { return status == "completed" && run_name.empty(); }
  // The reporter reported again since `earlier`.
  bool ReportedSince(const ReporterAggregate& earlier) const {
    return id != earlier.id || status != earlier.status;
  }
};

// None for empty state or state that is not such JSON.
std::optional<ReporterAggregate> ReadReporterAggregate(std::string_view state);

// "made to run only on request", "made advisory", or the key and " weakened".
std::string WeakeningText(const wr::DeferredWeakening& weakening);

// The pull-request label that requests a check: "ci/run:" and the workflow,
// "/" and the check when the workflow has a name and that text stays under
// 44 characters, else "ci/run:" and the check.
std::string RequestLabel(std::string_view workflow, const wr::JobRun& job);

// The first DONE step that failed or errored and carries a failure record;
// else the first such step without one; else none.
const wr::StepRun* FailedStep(const wr::JobRun& job);

// A trust record of a well-formed shape: ring 0 or 2 without sub-rings, or
// ring 1 with at least one.
bool TrustRecordWellFormed(const wr::TrustRecord& trust);

// One `go test -json` event of a failing test.
struct GoTestEvent {
  std::string package;
  std::string test;
  std::string action;
  std::string output;
};

// The event in `bytes`, the log bytes of `range`; bytes that are not one
// JSON object with a Package and a non-empty Test are refused.
Result<GoTestEvent> ReadGoTestEvent(std::string_view bytes, const wr::LogRange& range);

}  // namespace zolva::runs
