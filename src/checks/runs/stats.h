// The plane's counts of an instance's newest WorkflowRuns, by repository and
// by check, as plain records: what `checks stats` prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolvane::sandbox::runtime::workflowrun::v1 {
class WorkflowRunStatsCounts;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1
namespace zolva::platform::sandbox {
class WorkflowRunsClient;
}  // namespace zolva::platform::sandbox

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

struct StatsCounts {
  int32_t total = 0, passed = 0, failed = 0, errored = 0, dependency_failed = 0, not_instantiated = 0, cancelled = 0,
          open = 0, running = 0;
};

struct CheckStats {
  std::string name;
  StatsCounts counts;
  std::optional<double> median_seconds;  // none when the plane sent no median
};

struct RepositoryStats {
  std::string name;
  StatsCounts counts;
  int32_t configs = 0;
  std::vector<CheckStats> checks;
};

struct WorkflowRunStats {
  int32_t runs = 0;
  std::vector<RepositoryStats> repositories;
};

StatsCounts StatsCountsOf(const wr::WorkflowRunStatsCounts& counts);

// GetWorkflowRunStats of at most `limit` runs under `parent`; the call's
// error unchanged.
Result<WorkflowRunStats> GetWorkflowRunStats(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                             const std::string& parent, int32_t limit);

}  // namespace zolva::runs
