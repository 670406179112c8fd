// The resolver's answers as plain records (checks/runs/run_records.h), for
// the commands that read no generated message.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "checks/resolve/ref.h"
#include "checks/runs/run_records.h"

namespace zolva::resolve {

// The newest Run the REF names among `parent`'s, as runResolver::resolveRun.
Result<runs::RunRecord> ResolveRunRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                         const std::string& parent, const checksRef& ref);

}  // namespace zolva::resolve
