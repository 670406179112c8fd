/*
 * Reads facts out of Run, WorkflowRun and job records and out of the JSON stored beside them. The
 * JSON readers share a lenient member lookup: a missing or mistyped text member reads as empty,
 * and each reader then decides whether what is left is enough. The other functions work on the
 * protobuf records alone and keep no state.
 */
#include "checks/runs/records.h"

#include "base/json.h"
#include "base/json_bounded.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::runs {

namespace {

namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;

// One template serves both record kinds, which offer the same accessors; the public overloads only
// choose the type.
template <class Record>
bool cancellationPending(const Record& run) {
  return run.has_cancel_time() && run.phase() != wr::DONE;
}

std::string textMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool NamesWorkflowRun(std::string_view name) { return name.find("/workflowRuns/") != std::string_view::npos; }

bool CancellationPending(const wr::Run& run) { return cancellationPending(run); }
bool CancellationPending(const wr::WorkflowRun& run) { return cancellationPending(run); }

wr::Run WorkflowRunAsRun(const wr::WorkflowRun& run) {
  wr::Run out;
  out.set_name(run.name());
  // Submessages are copied only when present, since calling a mutable accessor creates the field.
  // Without the test on the cancel time, for one, an unfinished run nobody cancelled would come
  // out as CancellationPending.
  if (run.has_source_context()) *out.mutable_source_context() = run.source_context();
  out.set_github_head_revision(run.github_head_revision());
  out.set_github_merge_tree(run.github_merge_tree());
  if (run.has_context()) *out.mutable_context() = run.context();
  out.set_phase(run.phase());
  out.set_outcome(run.outcome());
  if (run.has_create_time()) *out.mutable_create_time() = run.create_time();
  if (run.has_end_time()) *out.mutable_end_time() = run.end_time();
  if (run.has_cancel_time()) *out.mutable_cancel_time() = run.cancel_time();
  *out.mutable_deferred_weakenings() = run.deferred_weakenings();
  return out;
}

std::optional<ReporterAggregate> ReadReporterAggregate(std::string_view state) {
  if (state.empty()) return std::nullopt;
  nlohmann::json doc = boundedjson::ParseOrDiscarded(state);
  // Unparsable text yields a discarded value, which is not an object, so bad JSON and JSON of
  // another shape both end here.
  if (!doc.is_object()) return std::nullopt;
  auto aggregate = doc.find("aggregate");
  if (aggregate == doc.end() || !aggregate->is_object()) return std::nullopt;
  ReporterAggregate out;
  auto id = aggregate->find("id");
  // An id of any other type is ignored and stays 0; the aggregate is still returned.
  if (id != aggregate->end() && id->is_number_integer()) out.id = id->get<int64_t>();
  out.status = textMember(*aggregate, "status");
  auto details = aggregate->find("details");
  // Without details the run name stays empty, so an aggregate whose status is "completed" then
  // reads as CompletedWithoutRun.
  if (details != aggregate->end() && details->is_object()) {
    out.run_name = textMember(*details, "runName");
    out.title = textMember(*details, "title");
    out.error = textMember(*details, "error");
    auto unstaged = details->find("unstaged");
    out.unstaged = unstaged != details->end() && unstaged->is_boolean() && unstaged->get<bool>();
  }
  return out;
}

std::string WeakeningText(const wr::DeferredWeakening& weakening) {
  if (weakening.key() == "when") return "made to run only on request";
  if (weakening.key() == "advisory") return "made advisory";
  return weakening.key() + " weakened";
}

std::string RequestLabel(std::string_view workflow, const wr::JobRun& job) {
  // A job made from a template is requested by the template's name, not its own.
  const std::string& check = job.template_().empty() ? job.name() : job.template_();
  if (!workflow.empty()) {
    std::string qualified = std::string(workflow) + "/" + check;
    // The limit covers the workflow, the slash and the check but not the "ci/run:" before them.
    // "build" and "lint" make 10 characters and give "ci/run:build/lint"; at 44 or more the
    // workflow is dropped.
    if (qualified.size() < 44) return "ci/run:" + qualified;
  }
  return "ci/run:" + check;
}

// The result points into `job` and is valid only while that record lives unchanged; it is null
// when no step qualifies.
const wr::StepRun* FailedStep(const wr::JobRun& job) {
  const wr::StepRun* first = nullptr;
  for (const wr::StepRun& step : job.steps()) {
    const bool failed = step.phase() == wr::DONE &&
                        (step.outcome() == verdict::OUTCOME_FAILED || step.outcome() == verdict::OUTCOME_ERRORED);
    if (!failed) continue;
    // A failure record wins over order: if the first step failed without one and the third errored
    // with one, the third is returned.
    if (step.has_failure()) return &step;
    if (!first) first = &step;
  }
  return first;
}

bool TrustRecordWellFormed(const wr::TrustRecord& trust) {
  // Any ring other than 0, 1 or 2 falls through to the last line and is refused.
  if (trust.ring() == 0 || trust.ring() == 2) return trust.subrings().empty();
  return trust.ring() == 1 && !trust.subrings().empty();
}

Result<GoTestEvent> ReadGoTestEvent(std::string_view bytes, const wr::LogRange& range) {
  nlohmann::json doc = boundedjson::ParseOrDiscarded(bytes);
  GoTestEvent event;
  if (doc.is_object()) {
    event.package = textMember(doc, "Package");
    event.test = textMember(doc, "Test");
    event.action = textMember(doc, "Action");
    event.output = textMember(doc, "Output");
  }
  // The object test must come first, as the lookups rely on it, and contains() keeps operator[]
  // from inserting a missing key. Package may be an empty string but must be a string; Action and
  // Output may be absent and then read as empty.
  if (!doc.is_object() || !doc.contains("Package") || !doc["Package"].is_string() || event.test.empty()) {
    return Errorf("log bytes {}-{} are not the go test event the record names", range.offset(), range.end());
  }
  return event;
}

}  // namespace zolva::runs
