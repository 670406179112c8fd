/*
 * Fetches run statistics in one call and copies them into plain structs, from the repositories
 * down to their checks, so that callers handle no protobuf messages. A failed call returns its
 * error before anything is copied.
 */
#include "checks/runs/stats.h"

#include "google/protobuf/duration.pb.h"
#include "platform/sandbox/clients.h"

namespace zolva::runs {

StatsCounts StatsCountsOf(const wr::WorkflowRunStatsCounts& c) {
  // Filled by position: the order must follow StatsCounts, whose members are all int32_t, so a
  // swap would compile.
  return {c.total(),     c.passed(),           c.failed(), c.errored(), c.dependency_failed(),
          c.not_instantiated(), c.cancelled(), c.open(),   c.running()};
}

namespace {

double seconds(const google::protobuf::Duration& d) {
  return static_cast<double>(d.seconds()) + static_cast<double>(d.nanos()) / 1e9;
}

CheckStats checkStatsOf(const wr::WorkflowRunCheckStats& check) {
  CheckStats out{check.name(), StatsCountsOf(check.counts()), std::nullopt};
  // Left as none when unset, so a missing median is not shown as 0 seconds.
  if (check.has_median_duration()) out.median_seconds = seconds(check.median_duration());
  return out;
}

}  // namespace

Result<WorkflowRunStats> GetWorkflowRunStats(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                             const std::string& parent, int32_t limit) {
  wr::GetWorkflowRunStatsRequest request;
  request.set_parent(parent);
  request.set_limit(limit);
  ZOLVA_ASSIGN_OR_RETURN(wr::WorkflowRunStats stats, client.GetWorkflowRunStats(ctx, request));
  WorkflowRunStats out;
  out.runs = stats.runs();
  for (const auto& repo : stats.repositories()) {
    RepositoryStats r{repo.name(), StatsCountsOf(repo.counts()), repo.configs(), {}};
    for (const auto& check : repo.checks()) r.checks.push_back(checkStatsOf(check));
    out.repositories.push_back(std::move(r));
  }
  return out;
}

}  // namespace zolva::runs
