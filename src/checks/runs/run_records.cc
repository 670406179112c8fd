// Run records filled from the run API's messages.
#include "checks/runs/run_records.h"

#include "platform/sandbox/clients.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

static_assert(kPhaseDone == wr::DONE);

RunRecord RunRecordOf(const wr::Run& run) {
  RunRecord r;
  r.name = run.name();
  r.phase = run.phase();
  r.outcome = run.outcome();
  if (run.has_cancel_time()) r.cancelRequested = run.cancel_time().seconds();
  const wr::SourceContext& source = run.source_context();
  if (source.has_github()) {
    r.githubOwner = source.github().owner();
    r.githubRepository = source.github().repository();
    r.githubPullRequest = source.github().pull_request();
  }
  if (source.has_gitlab()) {
    r.gitlabProject = source.gitlab().project();
    r.gitlabMergeRequest = source.gitlab().merge_request();
  }
  r.sourceRef = source.ref();
  r.hasContext = run.has_context();
  if (r.hasContext) {
    r.gitlabContext = run.context().has_gitlab() && run.context().gitlab().ByteSizeLong() > 0;
    r.postsubmit = run.context().trigger() == wf::TRIGGER_POSTSUBMIT;
  }
  r.message = std::make_shared<wr::Run>(run);
  return r;
}

Result<RunRecord> PlanRun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                          const PlanRequest& plan) {
  wr::PlanRunRequest request;
  request.set_repository(plan.repository);
  request.set_revision(plan.revision);
  request.set_base_revision(plan.baseRevision);
  for (const std::string& r : plan.requestedChecks) request.add_requested_checks(r);
  if (!plan.check.empty()) {
    auto* selector = request.add_checks();
    selector->set_workflow(plan.workflow);
    selector->set_check(plan.check);
  }
  request.set_parent(plan.parent);
  ZOLVA_ASSIGN_OR_RETURN(wr::Run planned, client.PlanRun(ctx, request));
  return RunRecordOf(planned);
}

Result<RunRecord> CancelRun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                            const std::string& name) {
  wr::CancelRunRequest request;
  request.set_name(name);
  ZOLVA_ASSIGN_OR_RETURN(wr::Run cancelled, client.CancelRun(ctx, request));
  return RunRecordOf(cancelled);
}

}  // namespace zolva::runs
