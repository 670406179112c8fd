/*
 * Turns the workflow-run client's answers into results a command can act on. A create call ends in
 * a name, a list of refusals or an error, and the error's status details, parsed as a
 * google.rpc.Status, decide between the last two. The wait takes such a name and polls with it; no
 * state is kept between calls.
 */
#include "checks/runs/create.h"

#include "base/rpc_status.h"
#include "platform/sandbox/clients.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace zolva::runs {

std::vector<Refusal> BadRequestRefusals(const std::string& statusDetails) {
  std::vector<Refusal> refusals;
  google::rpc::Status status;
  // Details that do not parse give the same empty list as no details, so the caller falls back to
  // the plain error.
  if (statusDetails.empty() || !status.ParseFromString(statusDetails)) return refusals;
  for (const auto& any : status.details()) {
    google::rpc::BadRequest bad;
    if (!any.Is<google::rpc::BadRequest>() || !any.UnpackTo(&bad)) continue;
    for (const auto& v : bad.field_violations()) refusals.push_back({v.field(), v.reason(), v.description()});
  }
  return refusals;
}

Result<CreatedWorkflowRun> CreateWorkflowRun(const Context& ctx, WorkflowRunsClient& client,
                                             const wr::CreateWorkflowRunRequest& request) {
  auto operation = client.CreateWorkflowRun(ctx, request);
  CreatedWorkflowRun out;
  if (!operation.ok()) {
    auto status = FindRpcStatus(operation.error());
    if (status && status->code == rpccode::kInvalidArgument) out.refusals = BadRequestRefusals(status->details);
    // Returning an empty list here would look like a created run without a name, so
    // INVALID_ARGUMENT without readable violations stays an error.
    if (!out.refusals.empty()) return out;
    return Wrap(operation.error(), "creating the run");
  }
  wr::OperationMetadata metadata;
  if (!operation->metadata().Is<wr::OperationMetadata>() || !operation->metadata().UnpackTo(&metadata)) {
    return Errorf("creating the run: operation metadata is not a {} but {}", wr::OperationMetadata::descriptor()->full_name(),
                  operation->metadata().type_url());
  }
  if (metadata.target().empty()) return NewError("operation metadata names no run");
  out.target = metadata.target();
  return out;
}

Result<wr::WorkflowRun> WaitForWorkflowRun(const Context& ctx, WorkflowRunsClient& client, const std::string& name,
                                           std::chrono::milliseconds interval) {
  wr::GetWorkflowRunRequest request;
  request.set_name(name);
  // Only the context bounds this loop: a run that never reaches DONE is read until the context
  // ends or a read fails.
  while (true) {
    auto run = client.GetWorkflowRun(ctx, request);
    if (!run.ok()) return Wrapf(run.error(), "waiting for {}", name);
    if (run->phase() == wr::DONE) return run;
    if (ctx.WaitFor(interval)) return ctx.Err();
  }
}

}  // namespace zolva::runs
