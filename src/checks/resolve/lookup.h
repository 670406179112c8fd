// The resolver's answers as plain records (checks/runs/run_records.h), for
// the commands that read no generated message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "checks/resolve/ref.h"
#include "checks/runs/run_records.h"

namespace zolvane::sandbox::runtime::workflowrun::v1 {
class WorkflowRun;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1

namespace zolva::resolve {

struct SelectedCheck;

// A page of the resolver's listings.
inline constexpr int32_t kPageSize = 100;

// The newest Run the REF names among `parent`'s, as runResolver::resolveRun.
Result<runs::RunRecord> ResolveRunRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                         const std::string& parent, const checksRef& ref);

// runResolver's Target: a Run, and the WorkflowRun outside a Run it stands
// for, if any.
struct TargetRecord {
  runs::RunRecord run;
  std::optional<runs::WorkflowRunRecord> workflowRun;
};
// One check of a Run: its WorkflowRun and the job.
struct CheckRecord {
  runs::WorkflowRunRecord workflowRun;
  runs::JobRecord job;
};

// As runResolver::resolveTarget, children and the check a selector names.
Result<TargetRecord> ResolveTargetRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                         const std::string& parent, const checksRef& ref);
Result<std::vector<runs::WorkflowRunRecord>> ChildRecords(const Context& ctx,
                                                          platform::sandbox::WorkflowRunsClient& client,
                                                          const std::string& parent, const TargetRecord& target);
// The same target read again (no call without a WorkflowRun).
Result<TargetRecord> RefreshTargetRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                         const std::string& parent, const TargetRecord& target);
Result<CheckRecord> FindCheckRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                    const std::string& parent, const std::string& check, const std::string& workflow,
                                    const checksRef& ref);

// As runResolver::newestPullRequestWorkflowRun.
Result<std::optional<runs::WorkflowRunRecord>> NewestPullRequestWorkflowRunRecord(
    const Context& ctx, platform::sandbox::WorkflowRunsClient& client, const std::string& parent, const checksRef& ref);

// The one WorkflowRun and check that --check and --workflow select.
Result<CheckRecord> findCheck(const std::vector<runs::WorkflowRunRecord>& runs, const std::string& check,
                              const std::string& workflow);
Result<SelectedCheck> findCheck(const std::vector<::zolvane::sandbox::runtime::workflowrun::v1::WorkflowRun>& runs,
                                const std::string& check, const std::string& workflow);
// "\"check\" in workflow \"ci\"", or "\"check\"".
std::string describeSelector(std::string_view check, std::string_view workflow);
// workflow/check of every check, in order.
std::vector<std::string> checkNames(const std::vector<runs::WorkflowRunRecord>& runs);

}  // namespace zolva::resolve
