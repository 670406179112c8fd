/*
 * Carries out the run API's unary calls for both clients. One macro stamps out each public method,
 * handing its route, generated stub member and answer limit to invoke(), which calls through
 * CallUnary and measures the decoded answer before returning it. A client's only state is the
 * connection and a stub built on its channel, both set in the constructor.
 */
#include "platform/sandbox/clients.h"
#include "platform/sandbox/runs_client.h"

#include <grpcpp/channel.h>

#include <fmt/format.h>

#include "base/rpc_status.h"
#include "platform/call.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.grpc.pb.h"

namespace zolva::platform::sandbox {

namespace {

// Folds the option and the method's default into one number in which 0 means no check. With a
// method limit of 67,108,864, an option of 1000 gives 1000, 0 gives 67,108,864 and -1 gives 0;
// other negative values act like -1.
int64_t limitOf(const CallOptions& options, int64_t methodLimit) {
  if (options.max_response_bytes > 0) return options.max_response_bytes;
  if (options.max_response_bytes < 0) return 0;
  return methodLimit;
}

// One call of `method` of `stub`, its answer held to `limit` bytes (0: none).
template <class Resp, class Req, class Stub>
Result<Resp> invoke(const Context& ctx, const Route& route, Stub& stub,
                    grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*), const Req& request,
                    int64_t limit) {
  Result<Resp> response = CallUnary<Resp>(ctx, route, request, [&](grpc::ClientContext* call, const Req& r, Resp* out) {
    return (stub.*method)(call, r, out);
  });
  // A failed call holds no message to measure, so its error goes back as it is.
  if (!response.ok()) return response;
  // The size is that of the decoded message, taken after the whole answer has arrived. A refusal
  // therefore saves no transfer and does not undo the request: a create call refused for size may
  // still have created its object.
  size_t size = response->ByteSizeLong();
  // An answer of exactly the limit passes: by default GetExecTree accepts 8,404,992 bytes and
  // refuses 8,404,993.
  if (limit > 0 && size > static_cast<uint64_t>(limit)) return ResponseTooLarge(size, limit);
  return response;
}

}  // namespace

Error ResponseTooLarge(size_t size, int64_t limit) {
  return NewRpcError(RpcStatus{rpccode::kResourceExhausted,
                               fmt::format("received message larger than max ({} vs. {})", size, limit), ""});
}

std::string InstanceParent(const std::string& instance) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. An
  // empty id gives "instances/".
  if (instance.rfind("instances/", 0) == 0) return instance;
  return "instances/" + instance;
}

// Holds the interface type because the method macro takes its member pointers from StubInterface.
struct WorkflowsClient::Stub {
  std::unique_ptr<wr::Workflows::StubInterface> stub;
};

struct WorkflowRunsClient::Stub {
  std::unique_ptr<wr::WorkflowRuns::StubInterface> stub;
};

// conn_ is declared before stub_, so it already holds the connection when the channel is read; the
// parameter has been moved from by then. The connection must not be null.
WorkflowsClient::WorkflowsClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(new Stub{wr::Workflows::NewStub(conn_->channel())}) {}
// Defaulted here, not in the header, because unique_ptr can delete a Stub only where that type is
// complete.
WorkflowsClient::~WorkflowsClient() = default;

WorkflowRunsClient::WorkflowRunsClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(new Stub{wr::WorkflowRuns::NewStub(conn_->channel())}) {}
WorkflowRunsClient::~WorkflowRunsClient() = default;

// One definition per method: its route, stub member and answer limit.
#define ZOLVA_SANDBOX_METHOD(Client, Service, Method, Req, Resp, Limit)                                       \
  Result<Resp> Client::Method(const Context& ctx, const Req& request, CallOptions options) {                  \
    return invoke<Resp>(ctx, RouteOf<wr::Service>(conn_, #Method), *stub_->stub,                              \
                        &wr::Service::StubInterface::Method, request, limitOf(options, Limit));               \
  }

// The Method argument gives both the route's name and the stub member, so the two cannot drift
// apart. A last argument of 0 adds no check unless the caller's options set one.
ZOLVA_SANDBOX_METHOD(WorkflowsClient, Workflows, CreateWorkflow, wr::CreateWorkflowRequest, wr::CreateWorkflowResponse, 0)
ZOLVA_SANDBOX_METHOD(WorkflowsClient, Workflows, GetWorkflow, wr::GetWorkflowRequest, wf::Workflow, 0)

ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, GetOrganizationLimitStatus,
                     limits::GetOrganizationLimitStatusRequest, limits::OrganizationLimitStatus, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, CreateWorkflowRun, wr::CreateWorkflowRunRequest,
                     google::longrunning::Operation, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, GetWorkflowRun, wr::GetWorkflowRunRequest, wr::WorkflowRun,
                     kLargeResponseBytes)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, ListWorkflowRuns, wr::ListWorkflowRunsRequest,
                     wr::ListWorkflowRunsResponse, kLargeResponseBytes)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, GetWorkflowRunStats, wr::GetWorkflowRunStatsRequest,
                     wr::WorkflowRunStats, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, CreateRun, wr::CreateRunRequest, wr::Run, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, GetRun, wr::GetRunRequest, wr::Run, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, ListRuns, wr::ListRunsRequest, wr::ListRunsResponse, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, CancelRun, wr::CancelRunRequest, wr::Run, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, PlanRun, wr::PlanRunRequest, wr::Run, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, RerunRun, wr::RerunRunRequest, wr::Run, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, RerunWorkflowRun, wr::RerunWorkflowRunRequest,
                     wr::WorkflowRun, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, PrepareRun, wr::PrepareRunRequest, wr::PrepareRunResponse, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, PrepareMain, wr::PrepareMainRequest, wr::PrepareMainResponse,
                     0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, ExpireCaches, wr::ExpireCachesRequest,
                     wr::ExpireCachesResponse, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, CancelWorkflowRun, wr::CancelWorkflowRunRequest,
                     wr::WorkflowRun, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, UpdateReporterState, wr::UpdateReporterStateRequest,
                     wr::UpdateReporterStateResponse, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, GetJobLog, wr::GetJobLogRequest, wr::GetJobLogResponse, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, GetJobLogAnnotations, wr::GetJobLogAnnotationsRequest,
                     wr::GetJobLogAnnotationsResponse, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, ReadJobEvents, wr::ReadJobEventsRequest,
                     wr::ReadJobEventsResponse, kLargeResponseBytes)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, ReadRunEvents, wr::ReadRunEventsRequest,
                     wr::ReadRunEventsResponse, 0)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, ListJobAttempts, wr::ListJobAttemptsRequest,
                     wr::ListJobAttemptsResponse, kLargeResponseBytes)
ZOLVA_SANDBOX_METHOD(WorkflowRunsClient, WorkflowRuns, GetExecTree, wr::GetExecTreeRequest, wr::GetExecTreeResponse,
                     kExecTreeResponseBytes)

#undef ZOLVA_SANDBOX_METHOD

std::shared_ptr<WorkflowRunsClient> NewWorkflowRunsClient(std::shared_ptr<const connection::Connection> conn) {
  // The client keeps its own share of the connection, so the caller may drop its pointer.
  return std::make_shared<WorkflowRunsClient>(std::move(conn));
}

}  // namespace zolva::platform::sandbox
