// The trigger-graph check: every dependency of a job exists and runs on
// each trigger class the job runs on. Beside the lint, not run by Validate.
#pragma once

#include <vector>

#include "base/error.h"

namespace zolvane::sandbox::runtime::workflow::v1 {
class Job;
class Workflow;
enum Trigger : int;
}  // namespace zolvane::sandbox::runtime::workflow::v1

namespace zolva::workflowlint {

// Whether the job (absent: an empty one) runs on the trigger class;
// unspecified asks for presubmit.
bool SupportsTrigger(const zolvane::sandbox::runtime::workflow::v1::Job* job,
                     zolvane::sandbox::runtime::workflow::v1::Trigger trigger);

// No error, or one joined error whose parts are the findings in order.
Error ValidateTriggerGraph(const zolvane::sandbox::runtime::workflow::v1::Workflow* workflow,
                           const std::vector<zolvane::sandbox::runtime::workflow::v1::Trigger>& requested);

}  // namespace zolva::workflowlint
