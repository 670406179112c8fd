// Starting a stand-alone WorkflowRun and following it: the migrator's
// CreateWorkflowRun reading (the created run's name, or the plane's
// refusals of the document) and its GetWorkflowRun poll until DONE.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolvane::sandbox::runtime::workflowrun::v1 {
class CreateWorkflowRunRequest;
class WorkflowRun;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1
namespace zolva::platform::sandbox {
class WorkflowRunsClient;
}  // namespace zolva::platform::sandbox

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
using platform::sandbox::WorkflowRunsClient;

inline constexpr std::chrono::seconds kPollInterval{2};

// One field violation of a refused document.
struct Refusal {
  std::string path;     // the violation's field
  std::string feature;  // its reason
  std::string message;  // its description
};

struct CreatedWorkflowRun {
  // The created WorkflowRun's name; empty when the document was refused.
  std::string target;
  // The refusals, in the plane's order, when it refused the document.
  std::vector<Refusal> refusals;
};

// Sends the request. INVALID_ARGUMENT carrying field violations gives the
// refusals; any other failure is an error, as is metadata that is not the
// operation metadata or names no run.
Result<CreatedWorkflowRun> CreateWorkflowRun(const Context& ctx, WorkflowRunsClient& client,
                                             const wr::CreateWorkflowRunRequest& request);

// The field violations of a status's BadRequest details, in order; none
// when it carries no such detail.
std::vector<Refusal> BadRequestRefusals(const std::string& statusDetails);

// Reads the WorkflowRun at once and then every `interval` until its phase
// is DONE; an error or the end of the context ends the wait.
Result<wr::WorkflowRun> WaitForWorkflowRun(const Context& ctx, WorkflowRunsClient& client, const std::string& name,
                                           std::chrono::milliseconds interval = kPollInterval);

}  // namespace zolva::runs
