// The clients of the sandbox plane's run API: WorkflowsClient and
// WorkflowRunsClient, one operation per method, each through the
// connection's call wrapper (identity metadata, bearer, retries, call log),
// and Client, the two joined over one connection for the migrator. The
// status of a failed call travels unchanged in the error; callers wrap it
// with what they were doing.
//
// gRPC C++ has no per-call receive limit, only the channel's. So the client
// measures each answer and refuses one above its method's limit with
// RESOURCE_EXHAUSTED, as a per-call limit would: 8,404,992 bytes for
// GetExecTree, 64 MiB for GetWorkflowRun, ListWorkflowRuns, ListJobAttempts
// and ReadJobEvents, the connection's own ceiling for the rest. CallOptions
// sets another limit for one call.
#pragma once

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "platform/sandbox/runs_client.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::platform::sandbox {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
namespace limits = ::zolvane::sandbox::runtime::limits::v1;
namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

// The namespace of the sandbox API's resource types ("<namespace>/Run").
inline constexpr char kResourceTypeNamespace[] = "sandbox.zolvane.dev";

inline constexpr int64_t kLargeResponseBytes = int64_t{64} << 20;
inline constexpr int64_t kExecTreeResponseBytes = (int64_t{8} << 20) + (int64_t{16} << 10);

struct CallOptions {
  // The largest answer accepted, in bytes; 0 keeps the method's limit,
  // -1 only the connection's ceiling.
  int64_t max_response_bytes = 0;
};

class WorkflowsClient {
 public:
  explicit WorkflowsClient(connection::ConnectionPtr conn);
  virtual ~WorkflowsClient();

  Result<wr::CreateWorkflowResponse> CreateWorkflow(const Context& ctx, const wr::CreateWorkflowRequest& request,
                                                    CallOptions options = {});
  Result<wf::Workflow> GetWorkflow(const Context& ctx, const wr::GetWorkflowRequest& request,
                                   CallOptions options = {});

 private:
  // The generated stub, defined in the .cc so that users of the client
  // skip gRPC's headers.
  struct Stub;
  connection::ConnectionPtr conn_;
  std::unique_ptr<Stub> stub_;
};

class WorkflowRunsClient {
 public:
  explicit WorkflowRunsClient(connection::ConnectionPtr conn);
  virtual ~WorkflowRunsClient();

  Result<limits::OrganizationLimitStatus> GetOrganizationLimitStatus(
      const Context& ctx, const limits::GetOrganizationLimitStatusRequest& request, CallOptions options = {});
  Result<google::longrunning::Operation> CreateWorkflowRun(const Context& ctx,
                                                           const wr::CreateWorkflowRunRequest& request,
                                                           CallOptions options = {});
  Result<wr::WorkflowRun> GetWorkflowRun(const Context& ctx, const wr::GetWorkflowRunRequest& request,
                                         CallOptions options = {});
  Result<wr::ListWorkflowRunsResponse> ListWorkflowRuns(const Context& ctx,
                                                        const wr::ListWorkflowRunsRequest& request,
                                                        CallOptions options = {});
  Result<wr::WorkflowRunStats> GetWorkflowRunStats(const Context& ctx, const wr::GetWorkflowRunStatsRequest& request,
                                                   CallOptions options = {});
  Result<wr::Run> CreateRun(const Context& ctx, const wr::CreateRunRequest& request, CallOptions options = {});
  Result<wr::Run> GetRun(const Context& ctx, const wr::GetRunRequest& request, CallOptions options = {});
  Result<wr::ListRunsResponse> ListRuns(const Context& ctx, const wr::ListRunsRequest& request,
                                        CallOptions options = {});
  Result<wr::Run> CancelRun(const Context& ctx, const wr::CancelRunRequest& request, CallOptions options = {});
  Result<wr::Run> PlanRun(const Context& ctx, const wr::PlanRunRequest& request, CallOptions options = {});
  Result<wr::Run> RerunRun(const Context& ctx, const wr::RerunRunRequest& request, CallOptions options = {});
  Result<wr::WorkflowRun> RerunWorkflowRun(const Context& ctx, const wr::RerunWorkflowRunRequest& request,
                                           CallOptions options = {});
  Result<wr::PrepareRunResponse> PrepareRun(const Context& ctx, const wr::PrepareRunRequest& request,
                                            CallOptions options = {});
  Result<wr::PrepareMainResponse> PrepareMain(const Context& ctx, const wr::PrepareMainRequest& request,
                                              CallOptions options = {});
  Result<wr::ExpireCachesResponse> ExpireCaches(const Context& ctx, const wr::ExpireCachesRequest& request,
                                                CallOptions options = {});
  Result<wr::WorkflowRun> CancelWorkflowRun(const Context& ctx, const wr::CancelWorkflowRunRequest& request,
                                            CallOptions options = {});
  Result<wr::UpdateReporterStateResponse> UpdateReporterState(const Context& ctx,
                                                              const wr::UpdateReporterStateRequest& request,
                                                              CallOptions options = {});
  Result<wr::GetJobLogResponse> GetJobLog(const Context& ctx, const wr::GetJobLogRequest& request,
                                          CallOptions options = {});
  Result<wr::GetJobLogAnnotationsResponse> GetJobLogAnnotations(const Context& ctx,
                                                                const wr::GetJobLogAnnotationsRequest& request,
                                                                CallOptions options = {});
  Result<wr::ReadJobEventsResponse> ReadJobEvents(const Context& ctx, const wr::ReadJobEventsRequest& request,
                                                  CallOptions options = {});
  Result<wr::ReadRunEventsResponse> ReadRunEvents(const Context& ctx, const wr::ReadRunEventsRequest& request,
                                                  CallOptions options = {});
  Result<wr::ListJobAttemptsResponse> ListJobAttempts(const Context& ctx, const wr::ListJobAttemptsRequest& request,
                                                      CallOptions options = {});
  Result<wr::GetExecTreeResponse> GetExecTree(const Context& ctx, const wr::GetExecTreeRequest& request,
                                              CallOptions options = {});

 private:
  struct Stub;  // as WorkflowsClient's
  connection::ConnectionPtr conn_;
  std::unique_ptr<Stub> stub_;
};

// Both services over one connection: every method of the two.
class Client : public WorkflowsClient, public WorkflowRunsClient {
 public:
  explicit Client(const connection::ConnectionPtr& conn) : WorkflowsClient(conn), WorkflowRunsClient(conn) {}
};

// The error of an answer above `limit` bytes: RESOURCE_EXHAUSTED, as a
// receive limit reports it.
Error ResponseTooLarge(size_t size, int64_t limit);


}  // namespace zolva::platform::sandbox
