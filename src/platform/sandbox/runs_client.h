// The WorkflowRuns client made without naming its calls' messages, for the
// commands that only hand the client on to the engines.
#pragma once

#include <memory>
#include <string>

namespace zolva::platform::connection {
class Connection;
}  // namespace zolva::platform::connection

namespace zolva::platform::sandbox {

class WorkflowRunsClient;

// The collection parent of a sandbox instance: "instances/" and the id, or
// the value itself when it already begins with "instances/".
std::string InstanceParent(const std::string& instance);

std::shared_ptr<WorkflowRunsClient> NewWorkflowRunsClient(std::shared_ptr<const connection::Connection> conn);

}  // namespace zolva::platform::sandbox
