// Pagers over the run API's page-token listings, on iter::Paginate (a page
// cap and a stop on a token seen before). Each takes the caller's request
// with its page size (50 when it sets none) and a scan limit: the most
// records examined, 0 for all.
// Records come newest first across pages (attempts oldest first).
#pragma once

#include <string>

#include "base/context.h"
#include "checks/runs/run_records.h"
#include "platform/sandbox/clients.h"
#include "primitives/iter/iter.h"

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
using platform::sandbox::WorkflowRunsClient;

inline constexpr int32_t kRunsPageSize = 100;
inline constexpr int32_t kAttemptsPageSize = 100;

// The client must outlive the walk.
iter::Seq<wr::Run> ListRuns(Context ctx, WorkflowRunsClient& client, wr::ListRunsRequest request, int scanLimit);
iter::Seq<wr::WorkflowRun> ListWorkflowRuns(Context ctx, WorkflowRunsClient& client,
                                            wr::ListWorkflowRunsRequest request, int scanLimit);
iter::Seq<wr::JobAttempt> ListJobAttempts(Context ctx, WorkflowRunsClient& client,
                                          wr::ListJobAttemptsRequest request, int scanLimit);

// Every WorkflowRun of a Run, all pages of 100.
Result<std::vector<wr::WorkflowRun>> RunWorkflowRuns(const Context& ctx, WorkflowRunsClient& client,
                                                     const std::string& run);
// Every attempt of a job, pages of 100.
Result<std::vector<wr::JobAttempt>> JobAttempts(const Context& ctx, WorkflowRunsClient& client,
                                                const std::string& workflowRun, const std::string& job);

}  // namespace zolva::runs
