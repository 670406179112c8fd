// The apply step: nothing in the project is written until the plan has
// been proven against the project, the project's own manager has
// re-resolved the lockfile in a private copy, and everything it produced
// has been proven; then the outputs are written one at a time, with a
// rollback of this step's own writes on failure.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/jsremediate/runner.h"

namespace zolva::jsremediate {

// Against the libraries registry's JavaScript route.
Status ApplyPlan(const Context& ctx, Runner* runner, Plan plan);
Status applyPlan(const Context& ctx, Runner* runner, const std::string& registryURL, Plan plan);

}  // namespace zolva::jsremediate
