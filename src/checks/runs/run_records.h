// Plain records of what the checks commands read of the run API's Runs, and
// the calls that answer with them, so that a command reading a Run names
// no generated message. The Run itself rides along for `-o json`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf
namespace zolvane::sandbox::runtime::workflowrun::v1 {
class Run;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1
namespace zolva::platform::sandbox {
class WorkflowRunsClient;
}  // namespace zolva::platform::sandbox

namespace zolva::runs {

// The phase of a finished Run (workflowrun.v1 Phase DONE).
inline constexpr int kPhaseDone = 3;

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

  // The Run as the API returned it.
  std::shared_ptr<const google::protobuf::Message> message;
};

RunRecord RunRecordOf(const ::zolvane::sandbox::runtime::workflowrun::v1::Run& run);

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
// The Run after its cancellation was requested; as PlanRun for errors.
Result<RunRecord> CancelRun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                            const std::string& name);

}  // namespace zolva::runs
