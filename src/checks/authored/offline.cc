// The offline commands' reads of a parse, and the lint of its workflows.
#include "checks/authored/offline.h"

#include <optional>
#include <set>

#include "checks/authored/authored.h"
#include "checks/authored/parser.h"
#include "checks/workflowlint/triggers.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::authored {

namespace {

// The paths under a .zolvane folder that git lists of the checkout at
// `root` (only the root's .zolvane/ in the directory layout, where nothing
// else is read); none outside a checkout.
zolva::Result<std::optional<std::set<std::string>>> repositoryFiles(const Context& ctx, const checkout::Git& git,
                                                                      const std::string& root, bool directoryLayout) {
  checkout::Ref ref;
  ref.Kind = checkout::Kind::Directory;
  ref.Dir = root;
  ZOLVA_ASSIGN_OR_RETURN(checkout::Ref local, git.Local(ctx, ref));
  if (local.Toplevel.empty()) return std::optional<std::set<std::string>>();
  std::vector<std::string> pathspecs;
  if (directoryLayout) pathspecs.push_back(".zolvane");
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> listed, git.Files(ctx, root, pathspecs));
  std::set<std::string> authored;
  for (std::string& path : listed)
    if (classify(path).cls != 0) authored.insert(std::move(path));
  return std::optional<std::set<std::string>>(std::move(authored));
}

}  // namespace

zolva::Result<Parsed> ParseDir(const Context& ctx, const checkout::Git& git, const std::string& root) {
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<FS> tree, OpenDirFS(root));
  ZOLVA_ASSIGN_OR_RETURN(std::optional<std::set<std::string>> listed,
                         repositoryFiles(ctx, git, root, tree->IsDir(".zolvane/ci")));
  ZOLVA_ASSIGN_OR_RETURN(Result parsed, ParseFS(*tree, {}, listed ? &*listed : nullptr));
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
