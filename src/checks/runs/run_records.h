// Plain records of what the checks commands read of the run API's Runs, and
// the calls that answer with them, so that a command reading a Run names
// no generated message. The Run itself rides along for `-o json`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/rpc_status.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf
namespace google::protobuf {
class Timestamp;
}  // namespace google::protobuf
namespace zolva {
class JSONValue;
}  // namespace zolva
namespace zolvane::sandbox::runtime::workflowrun::v1 {
class InferredCommand;
class JobAttempt;
class JobRun;
class Run;
class RunEvent;
class StepRun;
class WorkflowRun;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1
namespace zolva::platform::sandbox {
class WorkflowRunsClient;
}  // namespace zolva::platform::sandbox

namespace zolva::runs {

// The phase of a finished Run (workflowrun.v1 Phase DONE).
inline constexpr int kPhaseDone = 3;
// The most Runs a listing filtered by outcome reads.
inline constexpr int kRunScanLimit = 500;
// workflow.v1 Trigger and verdict.v1 Outcome values the commands name.
inline constexpr int kTriggerUnspecified = 0, kTriggerPresubmit = 1, kTriggerPostsubmit = 2;
inline constexpr int kPhaseUnspecified = 0;
inline constexpr int kOutcomeUnspecified = 0, kOutcomePassed = 1, kOutcomeFailed = 2, kOutcomeErrored = 3,
                     kOutcomeDependencyFailed = 4, kOutcomeNotInstantiated = 5, kOutcomeCancelled = 6;

// A protobuf Timestamp; a record holds none for an unset one.
struct Time {
  int64_t seconds = 0;
  int32_t nanos = 0;
};
using OptionalTime = std::optional<Time>;
OptionalTime TimeOf(const google::protobuf::Timestamp* t);

// A check deferred until after merge: its check, the weakened key, and the
// weakening in words (records.h WeakeningText).
struct WeakeningRecord {
  std::string check, key, text;
};

struct RunRecord {
  std::string name;
  int phase = 0;    // workflowrun.v1 Phase
  int outcome = 0;  // verdict.v1 Outcome
  // When a cancellation was requested, in seconds since the epoch.
  std::optional<int64_t> cancelRequested;

  // Its source: a GitHub pull request, a GitLab merge request (0 for none),
  // and the git ref.
  std::string githubOwner, githubRepository;
  int64_t githubPullRequest = 0;
  std::string gitlabProject;
  int64_t gitlabMergeRequest = 0;
  std::string sourceRef;

  // Its event context, when a platform event started it: from GitLab, and
  // whether as a postsubmit.
  bool hasContext = false;
  bool gitlabContext = false;
  bool postsubmit = false;

  std::string rerunOf;
  // Its source context's repository, commit and base, the GitHub head and
  // late-merge tree, and the GitHub repository id ("" when unset).
  std::string repository, revision, baseRevision;
  std::string githubHeadRevision, githubMergeTree, githubRepositoryID;
  OptionalTime createTime, endTime;
  // The plane's fold of its blocking checks did not pass (outcome.h RunFailed).
  bool failed = false;
  std::vector<WeakeningRecord> deferredWeakenings;
  std::string reporterState;

  // The commit it ran: the GitHub head revision, else the source's revision.
  const std::string& tested() const { return githubHeadRevision.empty() ? revision : githubHeadRevision; }

  // The Run as the API returned it.
  std::shared_ptr<const google::protobuf::Message> message;
};

RunRecord RunRecordOf(const ::zolvane::sandbox::runtime::workflowrun::v1::Run& run);

// The command that most likely failed a step, as the plane inferred it.
struct InferredCommandRecord {
  std::string program;
  bool forked = false;
  int32_t signal = 0, exitCode = 0;
};
InferredCommandRecord InferredCommandRecordOf(const ::zolvane::sandbox::runtime::workflowrun::v1::InferredCommand& c);

// One item of a step's failure record: the process it names, if any; the
// item itself rides along for the log readers that quote it.
struct FailureItemRecord {
  std::optional<InferredCommandRecord> process;
  std::shared_ptr<const google::protobuf::Message> message;
};

// Why a step failed, as the plane recorded it.
struct StepFailureRecord {
  std::string reason;
  std::vector<FailureItemRecord> items;
  int32_t omitted = 0;
};

struct StepRecord {
  std::string name, id, workingDirectory;
  int32_t position = 0;
  std::vector<std::string> argv;
  std::optional<StepFailureRecord> failure;
  int phase = 0, outcome = 0;
  int32_t exitCode = 0;
  OptionalTime started, completed;
  std::optional<InferredCommandRecord> inferredFailingCommand;
  // It has an exec tree: stored (a digest), or recorded as unavailable.
  bool execTreeRecorded = false, execTreeUnavailable = false;
};
StepRecord StepRecordOf(const ::zolvane::sandbox::runtime::workflowrun::v1::StepRun& step);

// One check of a WorkflowRun. requestLabel is set for a check "not
// requested" (records.h RequestLabel).
struct JobRecord {
  std::string name;
  int phase = 0, outcome = 0;
  int32_t exitCode = 0;
  bool advisory = false;
  std::string notInstantiatedReason, requestLabel;
  // Its template (the check's name when none) and the checks it needs.
  std::string templateName;
  std::vector<std::string> needs;
  int32_t attempts = 0;
  // The number of its current attempt, 0 for none.
  int32_t currentAttempt = 0;
  // It has a log: stored (a digest) or inline.
  bool hasLog = false;
  OptionalTime started, completed;
  std::optional<RpcStatus> error;
  std::vector<StepRecord> steps;
};
JobRecord JobRecordOf(std::string_view workflow, const ::zolvane::sandbox::runtime::workflowrun::v1::JobRun& job);

struct WorkflowRunRecord {
  std::string name, workflow;
  int phase = 0, outcome = 0;
  bool skipped = false, cancelRequested = false;
  OptionalTime startTime, endTime;
  std::optional<RpcStatus> error;
  // The head it ran: the GitHub head revision, else its source's revision.
  std::string head;
  std::vector<JobRecord> jobs;

  // The WorkflowRun as the API returned it.
  std::shared_ptr<const google::protobuf::Message> message;
};
WorkflowRunRecord WorkflowRunRecordOf(const ::zolvane::sandbox::runtime::workflowrun::v1::WorkflowRun& run);
std::vector<WorkflowRunRecord> WorkflowRunRecordsOf(
    const std::vector<::zolvane::sandbox::runtime::workflowrun::v1::WorkflowRun>& runs);

// One attempt at a check.
struct AttemptRecord {
  int32_t number = 0;
  int reason = 0, phase = 0, outcome = 0, trustClass = 0;
  int32_t exitCode = 0;
  bool cached = false;
  std::string cacheSourceRun;
  OptionalTime startTime, endTime;
  std::optional<std::string> error;  // its error's message
  // Where its time went (a duration unset is none), when it has timings.
  struct Timings {
    std::optional<int64_t> queue, slot, boot, provision, steps;  // nanoseconds
  };
  std::optional<Timings> timings;

  std::shared_ptr<const google::protobuf::Message> message;
};
AttemptRecord AttemptRecordOf(const ::zolvane::sandbox::runtime::workflowrun::v1::JobAttempt& attempt);

// One recorded event: its kind, its message's text, its attributes as
// compact JSON ("" for none) and when it occurred.
struct EventRecord {
  int kind = 0;
  std::string text, attributes;
  OptionalTime occurredAt;
  std::shared_ptr<const google::protobuf::Message> message;
};
EventRecord EventRecordOf(const ::zolvane::sandbox::runtime::workflowrun::v1::RunEvent& event);

// Events a stream lost, before the event at eventIndex.
struct GapRecord {
  int64_t eventIndex = 0;
  std::string reason;
  std::shared_ptr<const google::protobuf::Message> message;
};

// The state of an attempt's event stream.
struct StreamState {
  std::string word;  // "open", "closed", "abandoned", "unspecified"
  bool open = false, abandoned = false;
};

// One stream of a Run's events: its scope, the attempt it records and the
// events.
struct StreamRecord {
  std::string workflowRun, job, component, producerID;
  int32_t attempt = 0;
  std::optional<AttemptRecord> execution;
  StreamState state;
  std::vector<GapRecord> gaps;
  std::vector<EventRecord> events;
  std::shared_ptr<const google::protobuf::Message> message;
};

// Every event stream of a Run or WorkflowRun, as ReadRunEvents (events.h).
Result<std::vector<StreamRecord>> ReadRunStreams(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                                 const std::string& name);

// The events of one attempt of a job, as ReadJobEvents (events.h).
struct JobEventsRecord {
  std::vector<EventRecord> events;
  std::vector<GapRecord> gaps;
  int32_t attempt = 0;
  StreamState state;
  bool ended = false;
};
Result<JobEventsRecord> ReadJobEventRecords(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                            const std::string& workflowRun, const std::string& job,
                                            std::optional<int32_t> attempt);

// Every attempt at a job, oldest first, as JobAttempts (listing.h).
Result<std::vector<AttemptRecord>> JobAttemptRecords(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                                     const std::string& workflowRun, const std::string& job);

// The WorkflowRun `name` as GetWorkflowRun answers it.
Result<WorkflowRunRecord> GetWorkflowRunRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                               const std::string& name);

// The most pages one read of a log takes before it fails: every page with
// bytes moves the read on, but a log can be longer than anyone reads.
inline constexpr int kMaxLogPages = 100000;
// The error of a read that took kMaxLogPages pages of `shown`'s log.
Error TooManyLogPages(std::string_view shown);

// One page of a job's log as GetJobLog answers it.
struct LogPageRecord {
  std::string content;
  bool ended = false, live = false;
  int64_t nextOffset = 0;
};
// attempt and waitSeconds are sent only when above 0. A page whose bytes
// do not end at its next offset (CheckLogPage) fails: a reader that goes on
// from there would read the same bytes again, or bytes that were never
// there.
Result<LogPageRecord> GetJobLogPage(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                    const std::string& workflowRun, const std::string& job, int64_t offset,
                                    int32_t attempt, int32_t waitSeconds);

// The annotations the plane's log parsers read of one attempt's log.
struct AnnotationRecord {
  std::string parser, level, message;
};
struct AnnotationsRecord {
  std::vector<AnnotationRecord> annotations;
  bool limited = false;  // not every line could be read
};
Result<AnnotationsRecord> GetJobLogAnnotationRecords(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                                     const std::string& workflowRun, const std::string& job,
                                                     int32_t attempt);

// A scan of `parent`'s Runs, newest first, as the plane filters them by
// repository, ref and trigger (0 for any); outcome (0 for any) keeps only
// finished Runs of it. At most `limit` are kept, of at most `scan` read.
struct RunQuery {
  std::string parent, repository, ref;
  int trigger = 0, outcome = 0;
  int pageSize = 0, limit = 0, scan = 0;
};
struct RunListing {
  std::vector<RunRecord> runs;
  int read = 0;
};
// A failed page fails the scan with the pager's error.
Result<RunListing> ListRunRecords(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                  const RunQuery& query);

// The message in protobuf's JSON form, as the JSONValue that prints it.
Result<JSONValue> MessageJSON(const google::protobuf::Message& message);

// What `checks run` plans: the commit, its base, and the checks asked for.
struct PlanRequest {
  std::string parent, repository, revision, baseRevision;
  std::vector<std::string> requestedChecks;
  // One check to plan alone, with its workflow; none when check is empty.
  std::string workflow, check;
};

// The planned Run; a failed call's status travels unchanged in the error.
Result<RunRecord> PlanRun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                          const PlanRequest& request);
// The Run RerunRun answers (the fresh Run, or the one whose checks rerun).
Result<RunRecord> RerunRun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client, const std::string& name);
// The Run after its cancellation was requested; as PlanRun for errors.
Result<RunRecord> CancelRun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                            const std::string& name);

}  // namespace zolva::runs
