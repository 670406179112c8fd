// The planner: the exact edits to the root package.json (and, for pnpm 11,
// pnpm-workspace.yaml) that make the project's own manager resolve every
// candidate to its rebuild, with a snapshot of every file the
// synchronisation reads. A deterministic function of its arguments and the
// project's files: it reads, never writes, and starts no process.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "libraries/jsremediate/records.h"

namespace zolva::jsremediate {

// `registryURL` is the libraries registry's JavaScript route; resolved URLs
// under it count as the registry's own.
// The variant buildPlanForRegistry plans for, read the same way, for a run
// with nothing to plan.
Result<ManagerVariant> planVariant(const std::string& root, const PlanOptions& options);

Result<Plan> buildPlanForRegistry(const std::string& root, const std::vector<Candidate>& candidates,
                                  const std::string& registryURL, const PlanOptions& options);

}  // namespace zolva::jsremediate
