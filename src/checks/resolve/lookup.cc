/*
 * Runs the resolver and converts its messages to plain records, so callers need not touch the
 * generated types. The calls that reach the client build a short-lived runResolver, make one
 * request through it and convert the answer. FindCheckRecord chains the steps: REF to target,
 * target to its WorkflowRuns, then the selector over their jobs. Both findCheck overloads share
 * selectCheck, which works on indexes so that one search serves records and messages alike.
 */
#include "checks/resolve/lookup.h"

#include "base/gotext.h"
#include "checks/resolve/resolver.h"
#include "checks/runs/guest.h"

namespace zolva::resolve {

namespace {

using runs::guestCell;

runResolver resolverOf(platform::sandbox::WorkflowRunsClient& client, const std::string& parent) {
  return runResolver(client, parent, checkout::Git{});
}

// The indexes of the one WorkflowRun and job that the selector names.
Result<std::pair<size_t, size_t>> selectCheck(const std::vector<runs::WorkflowRunRecord>& runs,
                                              const std::string& check, const std::string& workflow) {
  // Refused before the search, so that an empty name is not compared with the jobs' names.
  if (check.empty()) return NewError("name a check with --check");
  // Pairs of (WorkflowRun index, job index). With "lint" as the third job of runs[0] and the first
  // of runs[1], this holds {0,2} and {1,0}, and the result is the ambiguity error unless
  // `workflow` rules one out.
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!workflow.empty() && runs[i].workflow != workflow) continue;
    for (size_t j = 0; j < runs[i].jobs.size(); ++j)
      if (runs[i].jobs[j].name == check) found.emplace_back(i, j);
  }
  if (found.size() == 1) return found.front();
  if (found.size() > 1) {
    std::vector<std::string> workflows;
    for (const auto& [i, j] : found) workflows.push_back(gotext::Quote(guestCell(runs[i].workflow)));
    return Errorf("check {} is in workflows {}: pass --workflow", gotext::Quote(guestCell(check)),
                  gotext::Join(workflows, ", "));
  }
  // The list covers all of `runs`, not just those the workflow filter kept, so a mistyped
  // --workflow still shows the names to choose from.
  return Errorf("no check {} in the Run; its checks: {}", describeSelector(check, workflow),
                gotext::Join(checkNames(runs), ", "));
}

// workflowRun stays empty for a target that is a real Run; ChildRecords and RefreshTargetRecord
// branch on that.
TargetRecord recordOf(const Target& target) {
  TargetRecord r{runs::RunRecordOf(target.run), std::nullopt};
  if (target.workflowRun) r.workflowRun = runs::WorkflowRunRecordOf(*target.workflowRun);
  return r;
}

}  // namespace

Result<runs::RunRecord> ResolveRunRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                         const std::string& parent, const checksRef& ref) {
  ZOLVA_ASSIGN_OR_RETURN(wr::Run run, resolverOf(client, parent).resolveRun(ctx, ref));
  return runs::RunRecordOf(run);
}

Result<TargetRecord> ResolveTargetRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                         const std::string& parent, const checksRef& ref) {
  ZOLVA_ASSIGN_OR_RETURN(Target target, resolverOf(client, parent).resolveTarget(ctx, ref));
  return recordOf(target);
}

Result<std::vector<runs::WorkflowRunRecord>> ChildRecords(const Context& ctx,
                                                          platform::sandbox::WorkflowRunsClient& client,
                                                          const std::string& parent, const TargetRecord& target) {
  // A WorkflowRun outside a Run has no Run to list under, so it is its own only child and no call
  // is made.
  if (target.workflowRun) return std::vector<runs::WorkflowRunRecord>{*target.workflowRun};
  ZOLVA_ASSIGN_OR_RETURN(std::vector<wr::WorkflowRun> children,
                         resolverOf(client, parent).listChildren(ctx, target.run.name));
  return runs::WorkflowRunRecordsOf(children);
}

Result<TargetRecord> RefreshTargetRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                         const std::string& parent, const TargetRecord& target) {
  if (!target.workflowRun) return target;
  // For such a target run.name holds the WorkflowRun's own name, which is what this lookup takes.
  // If the WorkflowRun has since gained a Run, the fresh record is that Run with workflowRun
  // empty.
  ZOLVA_ASSIGN_OR_RETURN(Target fresh, resolverOf(client, parent).workflowRunByName(ctx, target.run.name));
  return recordOf(fresh);
}

Result<CheckRecord> FindCheckRecord(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                    const std::string& parent, const std::string& check, const std::string& workflow,
                                    const checksRef& ref) {
  // The selector is applied last, so an error in the REF or the listing is reported ahead of an
  // unknown check.
  ZOLVA_ASSIGN_OR_RETURN(TargetRecord target, ResolveTargetRecord(ctx, client, parent, ref));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<runs::WorkflowRunRecord> children, ChildRecords(ctx, client, parent, target));
  return findCheck(children, check, workflow);
}

Result<std::optional<runs::WorkflowRunRecord>> NewestPullRequestWorkflowRunRecord(
    const Context& ctx, platform::sandbox::WorkflowRunsClient& client, const std::string& parent, const checksRef& ref) {
  ZOLVA_ASSIGN_OR_RETURN(std::optional<wr::WorkflowRun> found,
                         resolverOf(client, parent).newestPullRequestWorkflowRun(ctx, ref));
  // Finding none is a success with an empty optional, not an error.
  if (!found) return std::optional<runs::WorkflowRunRecord>();
  return std::optional<runs::WorkflowRunRecord>(runs::WorkflowRunRecordOf(*found));
}

Result<CheckRecord> findCheck(const std::vector<runs::WorkflowRunRecord>& runs, const std::string& check,
                              const std::string& workflow) {
  ZOLVA_ASSIGN_OR_RETURN(auto at, selectCheck(runs, check, workflow));
  // The record holds copies, so it stays valid after `runs` is gone.
  return CheckRecord{runs[at.first], runs[at.first].jobs[at.second]};
}

Result<SelectedCheck> findCheck(const std::vector<wr::WorkflowRun>& runs, const std::string& check,
                                const std::string& workflow) {
  // The indexes come from the converted records but are used on the messages, so
  // WorkflowRunRecordsOf must keep the order and number of both runs and jobs.
  ZOLVA_ASSIGN_OR_RETURN(auto at, selectCheck(runs::WorkflowRunRecordsOf(runs), check, workflow));
  return SelectedCheck{runs[at.first], runs[at.first].jobs(static_cast<int>(at.second))};
}

std::string describeSelector(std::string_view check, std::string_view workflow) {
  if (!workflow.empty())
    return fmt::format("{} in workflow {}", gotext::Quote(guestCell(check)), gotext::Quote(guestCell(workflow)));
  return gotext::Quote(guestCell(check));
}

std::vector<std::string> checkNames(const std::vector<runs::WorkflowRunRecord>& runs) {
  std::vector<std::string> names;
  for (const runs::WorkflowRunRecord& run : runs)
    for (const runs::JobRecord& job : run.jobs) names.push_back(guestCell(run.workflow) + "/" + guestCell(job.name));
  return names;
}

}  // namespace zolva::resolve
