// The offline commands' reads of a parse, and the lint of its workflows.
#include "checks/authored/offline.h"

#include "checks/authored/authored.h"
#include "checks/workflowlint/triggers.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::authored {

zolva::Result<Parsed> ParseDir(const std::string& root) {
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<FS> tree, OpenDirFS(root));
  ZOLVA_ASSIGN_OR_RETURN(Result parsed, ParseFS(*tree));
  return Parsed(std::make_shared<Result>(std::move(parsed)));
}

Parsed ParseDocument(const std::string& path, const std::string& bytes) {
  auto parsed = std::make_shared<Result>(Parse({{".zolvane/ci.yaml", bytes}}));
  for (auto& d : parsed->Diagnostics) d.File = path;
  for (auto& [name, src] : parsed->Checks) src.File = path;
  return parsed;
}

const Diagnostics& ParsedDiagnostics(const Result& parsed) { return parsed.Diagnostics; }

const google::protobuf::Message* ResolvedWorkflow(const Result& parsed) {
  return parsed.Workflow ? &*parsed.Workflow : nullptr;
}

namespace {

zolva::Result<WorkflowLint> lintWorkflow(const workflowpb::Workflow& wf, const std::string& path) {
  WorkflowLint r;
  r.Workflow = wf.name();
  r.Path = path;
  if (Error err = workflowlint::ValidateTriggerGraph(&wf, {workflowpb::TRIGGER_PRESUBMIT,
                                                          workflowpb::TRIGGER_POSTSUBMIT})) {
    std::vector<Error> causes = err.Causes();
    if (causes.size() > 1)
      for (const Error& e : causes) r.Graph.push_back(e.Message());
    else
      r.Graph.push_back(err.Message());
  }
  // The graph is checked above; the lowering rules see the jobs untriggered.
  workflowpb::Workflow copy = wf;
  for (auto& [name, job] : *copy.mutable_jobs()) {
    job.set_trigger(workflowpb::TRIGGER_UNSPECIFIED);
    job.clear_triggers();
  }
  auto lint = workflowlint::Validate(&copy);
  if (!lint) return Wrapf(lint.error(), "{}", path);
  r.Refusals = std::move(lint->Refusals);
  r.Warnings = std::move(lint->Warnings);
  return r;
}

}  // namespace

zolva::Result<std::vector<WorkflowLint>> LintWorkflows(const Result& parsed) {
  std::vector<WorkflowLint> out;
  for (const auto& [name, wf] : parsed.Workflows) {
    std::string path;
    for (const auto& [job, src] : parsed.Checks)
      if (src.Workflow == name && (path.empty() || src.File < path)) path = src.File;
    if (path.empty()) path = name;
    ZOLVA_ASSIGN_OR_RETURN(WorkflowLint r, lintWorkflow(wf, path));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zolva::authored
