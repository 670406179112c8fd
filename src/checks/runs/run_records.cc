// Run records filled from the run API's messages.
#include "checks/runs/run_records.h"

#include <google/protobuf/util/json_util.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "checks/runs/events.h"
#include "checks/runs/listing.h"
#include "checks/runs/logs.h"
#include "checks/runs/outcome.h"
#include "checks/runs/records.h"
#include "frame/json_value_nlohmann.h"
#include "google/protobuf/timestamp.pb.h"
#include "platform/sandbox/clients.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

// These assertions tie the plain ints in run_records.h to the generated enums. The header repeats
// the numbers so that its includers need no generated header, and a value that drifts then breaks
// the build instead of making commands misread a phase.
static_assert(kPhaseDone == wr::DONE && kPhaseUnspecified == wr::PHASE_UNSPECIFIED);
// ListRunRecords casts RunQuery::trigger straight to wf::Trigger, so these numbers must be equal,
// not merely in the same order.
static_assert(kTriggerUnspecified == wf::TRIGGER_UNSPECIFIED && kTriggerPresubmit == wf::TRIGGER_PRESUBMIT &&
              kTriggerPostsubmit == wf::TRIGGER_POSTSUBMIT);
// Records store an outcome as the bare number the API sent, and callers compare it with these
// constants. A constant added to the header needs its own line here to be held to the enum.
static_assert(kOutcomeUnspecified == ::zolvane::sandbox::runtime::verdict::v1::OUTCOME_UNSPECIFIED &&
              kOutcomePassed == ::zolvane::sandbox::runtime::verdict::v1::OUTCOME_PASSED &&
              kOutcomeFailed == ::zolvane::sandbox::runtime::verdict::v1::OUTCOME_FAILED &&
              kOutcomeErrored == ::zolvane::sandbox::runtime::verdict::v1::OUTCOME_ERRORED &&
              kOutcomeDependencyFailed == ::zolvane::sandbox::runtime::verdict::v1::OUTCOME_DEPENDENCY_FAILED &&
              kOutcomeNotInstantiated == ::zolvane::sandbox::runtime::verdict::v1::OUTCOME_NOT_INSTANTIATED &&
              kOutcomeCancelled == ::zolvane::sandbox::runtime::verdict::v1::OUTCOME_CANCELLED);

namespace {

// The word comes from the enum's declared name: STREAM_STATE_OPEN loses its prefix and is lowered
// to "open". The two flags compare the number itself, so they do not depend on how the name is
// spelled.
StreamState StreamStateOf(int state) {
  std::string name = EnumValueName(wr::AttemptStream::StreamState_descriptor(), state);
  // 13 is the length of "STREAM_STATE_". A name without that prefix is kept whole, where an
  // unconditional substr would cut it or throw on a shorter one.
  if (gotext::HasPrefix(name, "STREAM_STATE_")) name = name.substr(13);
  return {gotext::ToLower(name), state == wr::AttemptStream::STREAM_STATE_OPEN,
          state == wr::AttemptStream::STREAM_STATE_ABANDONED};
}

// The gap is copied to the heap because the record outlives the response it was read from.
GapRecord GapRecordOf(const wr::JobEventGap& gap) {
  return {gap.event_index(), gap.reason(), std::make_shared<wr::JobEventGap>(gap)};
}

// Presence is passed in separately because protobuf's accessor returns a default Status for an
// unset field, which would look like code 0 with no text. The serialized bytes keep the whole
// status, details included, beside the code and message.
std::optional<RpcStatus> StatusOf(bool has, const google::rpc::Status& status) {
  if (!has) return std::nullopt;
  return RpcStatus{status.code(), status.message(), status.SerializeAsString()};
}

}  // namespace

// Null stands for unset. Callers test has_… first and pass an address only when the field is
// there, since an unset Timestamp reads as 0 seconds and would otherwise show as the start of
// 1970.
OptionalTime TimeOf(const google::protobuf::Timestamp* t) {
  if (!t) return std::nullopt;
  return Time{t->seconds(), t->nanos()};
}

// Shared by the listing and by the plan, rerun and cancel calls, so a field added here reaches all
// of them. Optional parts are copied only when present and otherwise keep the defaults of
// RunRecord.
RunRecord RunRecordOf(const wr::Run& run) {
  RunRecord r;
  r.name = run.name();
  r.phase = run.phase();
  r.outcome = run.outcome();
  // Only whole seconds are kept; the nanos are dropped.
  if (run.has_cancel_time()) r.cancelRequested = run.cancel_time().seconds();
  // An unset source context reads as protobuf's default instance, so the unguarded reads of ref,
  // repository and revisions below give "" and need no presence check.
  const wr::SourceContext& source = run.source_context();
  if (source.has_github()) {
    r.githubOwner = source.github().owner();
    r.githubRepository = source.github().repository();
    r.githubPullRequest = source.github().pull_request();
  }
  if (source.has_gitlab()) {
    r.gitlabProject = source.gitlab().project();
    r.gitlabMergeRequest = source.gitlab().merge_request();
  }
  r.sourceRef = source.ref();
  r.hasContext = run.has_context();
  if (r.hasContext) {
    // Presence alone is not enough: a gitlab context with nothing set in it has a byte size of 0
    // and does not count as coming from GitLab.
    r.gitlabContext = run.context().has_gitlab() && run.context().gitlab().ByteSizeLong() > 0;
    r.postsubmit = run.context().trigger() == wf::TRIGGER_POSTSUBMIT;
  }
  r.rerunOf = run.rerun_of();
  r.repository = source.repository();
  r.revision = source.revision();
  r.baseRevision = source.base_revision();
  r.githubHeadRevision = run.github_head_revision();
  r.githubMergeTree = run.github_merge_tree();
  if (source.has_github() && source.github().has_repository_id()) r.githubRepositoryID = source.github().repository_id();
  r.createTime = TimeOf(run.has_create_time() ? &run.create_time() : nullptr);
  r.endTime = TimeOf(run.has_end_time() ? &run.end_time() : nullptr);
  // The verdict is worked out while the generated message is at hand, so readers of the record
  // need neither that type nor the rule.
  r.failed = RunFailed(run);
  for (const wr::DeferredWeakening& w : run.deferred_weakenings())
    r.deferredWeakenings.push_back({w.check(), w.key(), WeakeningText(w)});
  r.reporterState = run.reporter_state();
  // The record owns a full copy, because `run` may be gone once the caller returns. Copies of the
  // record share this one const message.
  r.message = std::make_shared<wr::Run>(run);
  return r;
}

// The values fill the struct by position. signal and exit_code are both integers, so swapping
// them, here or in the struct, would still compile.
InferredCommandRecord InferredCommandRecordOf(const wr::InferredCommand& c) {
  return {c.program(), c.forked(), c.signal(), c.exit_code()};
}

// A step carries no message of its own, unlike its failure items; the whole step can still be
// found in the message of the WorkflowRunRecord that holds it.
StepRecord StepRecordOf(const wr::StepRun& step) {
  StepRecord r;
  r.name = step.name();
  r.id = step.id();
  r.workingDirectory = step.working_directory();
  r.position = step.position();
  r.argv.assign(step.argv().begin(), step.argv().end());
  // The failure record is made only when the step has one, so a failure with an empty reason and
  // no items still differs from no failure.
  if (step.has_failure()) {
    StepFailureRecord f;
    f.reason = step.failure().reason();
    f.omitted = step.failure().omitted();
    for (const wr::FailureItem& item : step.failure().items()) {
      FailureItemRecord i;
      if (item.has_process()) i.process = InferredCommandRecordOf(item.process());
      i.message = std::make_shared<wr::FailureItem>(item);
      f.items.push_back(std::move(i));
    }
    r.failure = std::move(f);
  }
  r.phase = step.phase();
  r.outcome = step.outcome();
  r.exitCode = step.exit_code();
  r.started = TimeOf(step.has_started() ? &step.started() : nullptr);
  r.completed = TimeOf(step.has_completed() ? &step.completed() : nullptr);
  if (step.has_inferred_failing_command()) r.inferredFailingCommand = InferredCommandRecordOf(step.inferred_failing_command());
  r.execTreeUnavailable = step.has_exec_tree() && step.exec_tree().unavailable();
  // Reads execTreeUnavailable, so it must follow the line that sets it. An exec tree with an empty
  // digest counts as recorded only if it is marked unavailable; with neither, both flags stay
  // false.
  r.execTreeRecorded = step.has_exec_tree() && (!step.exec_tree().digest().empty() || r.execTreeUnavailable);
  return r;
}

// The workflow's name is a separate argument because RequestLabel needs it along with the job.
JobRecord JobRecordOf(std::string_view workflow, const wr::JobRun& job) {
  JobRecord r;
  r.name = job.name();
  r.phase = job.phase();
  r.outcome = job.outcome();
  r.exitCode = job.exit_code();
  r.advisory = job.advisory();
  r.notInstantiatedReason = job.not_instantiated_reason();
  // The match is on the exact text the plane sends. Any other reason, or a change in that wording,
  // leaves requestLabel empty.
  if (r.notInstantiatedReason == "not requested") r.requestLabel = RequestLabel(workflow, job);
  // The trailing underscore is protobuf's way of naming a field called `template`, which is a C++
  // keyword.
  r.templateName = job.template_();
  r.needs.assign(job.needs().begin(), job.needs().end());
  r.attempts = job.attempts();
  r.currentAttempt = job.has_current_attempt() ? job.current_attempt().number() : 0;
  r.hasLog = !job.log_digest().empty() || !job.log().empty();
  r.started = TimeOf(job.has_started() ? &job.started() : nullptr);
  r.completed = TimeOf(job.has_completed() ? &job.completed() : nullptr);
  r.error = StatusOf(job.has_error(), job.error());
  for (const wr::StepRun& step : job.steps()) r.steps.push_back(StepRecordOf(step));
  return r;
}

// Converts the run together with its jobs and their steps. cancelRequested is only a flag here,
// where RunRecord keeps the time of the request.
WorkflowRunRecord WorkflowRunRecordOf(const wr::WorkflowRun& run) {
  WorkflowRunRecord r;
  r.name = run.name();
  r.workflow = run.workflow();
  r.phase = run.phase();
  r.outcome = run.outcome();
  r.skipped = run.skipped();
  r.cancelRequested = run.has_cancel_time();
  r.startTime = TimeOf(run.has_start_time() ? &run.start_time() : nullptr);
  r.endTime = TimeOf(run.has_end_time() ? &run.end_time() : nullptr);
  r.error = StatusOf(run.has_error(), run.error());
  // The same fallback as RunRecord::tested(), but stored at conversion. The two should change
  // together, or a Run and its WorkflowRun would report different commits.
  r.head = run.github_head_revision().empty() ? run.source_context().revision() : run.github_head_revision();
  for (const wr::JobRun& job : run.jobs()) r.jobs.push_back(JobRecordOf(run.workflow(), job));
  r.message = std::make_shared<wr::WorkflowRun>(run);
  return r;
}

// Keeps the order of the input, one record for each run; an empty input gives an empty list.
std::vector<WorkflowRunRecord> WorkflowRunRecordsOf(const std::vector<wr::WorkflowRun>& runs) {
  std::vector<WorkflowRunRecord> records;
  records.reserve(runs.size());
  for (const wr::WorkflowRun& run : runs) records.push_back(WorkflowRunRecordOf(run));
  return records;
}

// Serves both the attempts of a job and the execution attached to an event stream.
AttemptRecord AttemptRecordOf(const wr::JobAttempt& a) {
  AttemptRecord r;
  r.number = a.number();
  r.reason = a.reason();
  r.phase = a.phase();
  r.outcome = a.outcome();
  r.trustClass = a.trust_class();
  r.exitCode = a.exit_code();
  r.cached = a.cached();
  r.cacheSourceRun = a.cache_source_run();
  r.startTime = TimeOf(a.has_start_time() ? &a.start_time() : nullptr);
  r.endTime = TimeOf(a.has_end_time() ? &a.end_time() : nullptr);
  // Only the message of the error is kept, not its code. An error with an empty message still sets
  // the optional, so test for presence and not for text.
  if (a.has_error()) r.error = a.error().message();
  if (a.has_timings()) {
    const wr::AttemptTimings& t = a.timings();
    // Turns a Duration into whole nanoseconds: 2 seconds and 500000000 nanos give 2500000000. An
    // unset duration stays none, which keeps "not reported" apart from a measured 0.
    auto ns = [](bool has, const google::protobuf::Duration& d) -> std::optional<int64_t> {
      if (!has) return std::nullopt;
      return d.seconds() * 1000000000 + d.nanos();
    };
    // Filled by position in the order queue, slot, boot, provision, steps. All five have the same
    // type, so a reordering in Timings would mislabel them without a compile error.
    r.timings = AttemptRecord::Timings{ns(t.has_queue(), t.queue()), ns(t.has_slot(), t.slot()),
                                       ns(t.has_boot(), t.boot()), ns(t.has_provision(), t.provision()),
                                       ns(t.has_steps(), t.steps())};
  }
  r.message = std::make_shared<wr::JobAttempt>(a);
  return r;
}

EventRecord EventRecordOf(const wr::RunEvent& event) {
  EventRecord r;
  r.kind = event.kind();
  if (event.has_message()) r.text = event.message();
  // Attributes with no fields are skipped so that they read as "" and not as "{}". If the encoding
  // fails, the text also stays "" and the event is still returned, with the attributes inside its
  // message.
  if (event.has_attributes() && event.attributes().fields_size() > 0) {
    std::string json;
    if (google::protobuf::util::MessageToJsonString(event.attributes(), &json).ok()) r.attributes = std::move(json);
  }
  r.occurredAt = TimeOf(event.has_occurred_at() ? &event.occurred_at() : nullptr);
  r.message = std::make_shared<wr::RunEvent>(event);
  return r;
}

// A failed read returns its error before any record is built. Otherwise the streams, and the gaps
// and events within each, keep the order in which ReadRunEvents gave them.
Result<std::vector<StreamRecord>> ReadRunStreams(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                                 const std::string& name) {
  ZOLVA_ASSIGN_OR_RETURN(RunEvents events, ReadRunEvents(ctx, client, name));
  std::vector<StreamRecord> streams;
  for (const wr::RunEventStream& s : events.streams) {
    StreamRecord r;
    r.workflowRun = s.workflow_run();
    r.job = s.job();
    r.component = s.component();
    r.producerID = s.producer_id();
    r.attempt = s.attempt();
    if (s.has_execution()) r.execution = AttemptRecordOf(s.execution());
    r.state = StreamStateOf(s.stream_state());
    for (const wr::JobEventGap& gap : s.gaps()) r.gaps.push_back(GapRecordOf(gap));
    for (const wr::RunEvent& e : s.events()) r.events.push_back(EventRecordOf(e));
    r.message = std::make_shared<wr::RunEventStream>(s);
    streams.push_back(std::move(r));
  }
  return streams;
}

Result<JobEventsRecord> ReadJobEventRecords(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                            const std::string& workflowRun, const std::string& job,
                                            std::optional<int32_t> attempt) {
  ZOLVA_ASSIGN_OR_RETURN(JobEvents got, ReadJobEvents(ctx, client, workflowRun, job, attempt));
  JobEventsRecord r;
  for (const wr::RunEvent& e : got.events) r.events.push_back(EventRecordOf(e));
  for (const wr::JobEventGap& gap : got.gaps) r.gaps.push_back(GapRecordOf(gap));
  // Taken from the answer and not from the argument, so a caller that passed no attempt learns
  // which one it got.
  r.attempt = got.attempt;
  r.state = StreamStateOf(got.stream_state);
  r.ended = got.ended;
  return r;
}

Result<std::vector<AttemptRecord>> JobAttemptRecords(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                                     const std::string& workflowRun, const std::string& job) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<wr::JobAttempt> attempts, JobAttempts(ctx, client, workflowRun, job));
  std::vector<AttemptRecord> records;
  for (const wr::JobAttempt& a : attempts) records.push_back(AttemptRecordOf(a));
  return records;
}

Result<WorkflowRunRecord> GetWorkflowRunRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                               const std::string& name) {
  wr::GetWorkflowRunRequest request;
  request.set_name(name);
  ZOLVA_ASSIGN_OR_RETURN(wr::WorkflowRun got, client.GetWorkflowRun(ctx, request));
  return WorkflowRunRecordOf(got);
}

Result<LogPageRecord> GetJobLogPage(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                    const std::string& workflowRun, const std::string& job, int64_t offset,
                                    int32_t attempt, int32_t waitSeconds) {
  wr::GetJobLogRequest request;
  request.set_name(workflowRun);
  request.set_job(job);
  request.set_offset(offset);
  // At 0 or below the field is left unset, which the request can tell apart from an explicit
  // value.
  if (attempt > 0) request.set_attempt(attempt);
  if (waitSeconds > 0) request.set_wait_seconds(waitSeconds);
  ZOLVA_ASSIGN_OR_RETURN(wr::GetJobLogResponse page, client.GetJobLog(ctx, request));
  // Runs before the record is built, so a caller only gets a nextOffset that passed the check. The
  // page's gaps take part in the check but are not carried into LogPageRecord.
  ZOLVA_RETURN_IF_ERROR(CheckLogPage(offset, page.content(), page.next_offset(), page.gaps()));
  return LogPageRecord{page.content(), page.ended(), page.live(), page.next_offset()};
}

Result<AnnotationsRecord> GetJobLogAnnotationRecords(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                                     const std::string& workflowRun, const std::string& job,
                                                     int32_t attempt) {
  wr::GetJobLogAnnotationsRequest request;
  request.set_name(workflowRun);
  request.set_job(job);
  // Sent as given, even when 0, unlike the attempt in GetJobLogPage.
  request.set_attempt(attempt);
  ZOLVA_ASSIGN_OR_RETURN(wr::GetJobLogAnnotationsResponse got, client.GetJobLogAnnotations(ctx, request));
  AnnotationsRecord r;
  for (const wr::JobLogAnnotation& a : got.annotations()) r.annotations.push_back({a.parser(), a.level(), a.message()});
  r.limited = got.limited();
  return r;
}

// ListRuns hands each Run to the callback, which returns false to stop. The outcome is filtered
// here, since the request sets only parent, page size, repository, ref and trigger.
Result<RunListing> ListRunRecords(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                  const RunQuery& query) {
  wr::ListRunsRequest request;
  request.set_parent(query.parent);
  request.set_page_size(query.pageSize);
  request.set_repository(query.repository);
  request.set_ref(query.ref);
  request.set_trigger(static_cast<wf::Trigger>(query.trigger));
  RunListing listing;
  // The callback can only answer whether to go on, so an error is carried out through this
  // variable.
  Error failure;
  ListRuns(ctx, client, request, query.scan)([&](wr::Run run, const Error& err) {
    if (err) {
      failure = err;
      return false;
    }
    // Counted before the filter, so `read` covers the Runs that were passed over too. With limit 2
    // and outcome failed, finished Runs that failed, passed and failed give read 3 and two kept,
    // and the scan stops there.
    ++listing.read;
    // An unfinished Run never matches a wanted outcome, whatever its outcome field holds; with no
    // outcome wanted, unfinished Runs are kept as well.
    if (query.outcome == kOutcomeUnspecified || (run.phase() == wr::DONE && run.outcome() == query.outcome))
      listing.runs.push_back(RunRecordOf(run));
    return static_cast<int>(listing.runs.size()) < query.limit;
  });
  // A failure part way through drops the Runs already collected, so a caller never takes a partial
  // listing for a full one.
  if (failure) return failure;
  return listing;
}

// Goes through text: protobuf prints the message, the text is parsed again, and the result becomes
// a JSONValue. The ordered document keeps the fields as protobuf printed them, where a plain
// nlohmann::json would sort the keys by name.
Result<JSONValue> MessageJSON(const google::protobuf::Message& message) {
  std::string text;
  auto status = google::protobuf::util::MessageToJsonString(message, &text);
  if (!status.ok()) return Errorf("encoding {}: {}", message.GetTypeName(), std::string(status.message()));
  ZOLVA_ASSIGN_OR_RETURN(nlohmann::ordered_json doc, boundedjson::ParseOrdered(text, message.GetTypeName()));
  return FromOrderedJSON(doc);
}

Result<RunRecord> PlanRun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                          const PlanRequest& plan) {
  wr::PlanRunRequest request;
  request.set_repository(plan.repository);
  request.set_revision(plan.revision);
  request.set_base_revision(plan.baseRevision);
  for (const std::string& r : plan.requestedChecks) request.add_requested_checks(r);
  // The workflow counts only together with a check: with workflow "ci" and an empty check no
  // selector is added, and "ci" is not sent.
  if (!plan.check.empty()) {
    auto* selector = request.add_checks();
    selector->set_workflow(plan.workflow);
    selector->set_check(plan.check);
  }
  request.set_parent(plan.parent);
  ZOLVA_ASSIGN_OR_RETURN(wr::Run planned, client.PlanRun(ctx, request));
  return RunRecordOf(planned);
}

Result<RunRecord> RerunRun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client, const std::string& name) {
  wr::RerunRunRequest request;
  request.set_name(name);
  ZOLVA_ASSIGN_OR_RETURN(wr::Run answered, client.RerunRun(ctx, request));
  return RunRecordOf(answered);
}

// A returned record means the call was answered, not that the Run has ended; its phase tells that.
Result<RunRecord> CancelRun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                            const std::string& name) {
  wr::CancelRunRequest request;
  request.set_name(name);
  ZOLVA_ASSIGN_OR_RETURN(wr::Run cancelled, client.CancelRun(ctx, request));
  return RunRecordOf(cancelled);
}

}  // namespace zolva::runs
