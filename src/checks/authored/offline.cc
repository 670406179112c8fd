// The offline commands' reads of a parse, and the lint of its workflows.
#include "checks/authored/offline.h"

#include <filesystem>
#include <optional>

#include "checkout/ignores.h"
#include "checks/authored/authored.h"
#include "checks/authored/parser.h"
#include "checks/workflowlint/triggers.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::authored {

namespace {

// git's say over a walk of a folder of a checkout: what git lists as
// ignored is left out (never a file it tracks, whatever pattern matches
// it), by the rule git names.
class gitRepository final : public Repository {
 public:
  gitRepository(const Context& ctx, checkout::IgnoredPaths ignored, std::unique_ptr<files::Listings> listed)
      : ctx_(ctx), ignored_(std::move(ignored)), listed_(std::move(listed)) {}

  files::Listings* Listed() override { return listed_.get(); }

  bool Ignores(const std::string& path) override { return ignored_.Ignores(path); }

  zolva::Result<std::vector<std::string>> RulesOf(const std::vector<std::string>& paths) override {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::optional<checkout::IgnoreRule>> rules, ignored_.RulesOf(ctx_, paths));
    std::vector<std::string> out;
    out.reserve(rules.size());
    for (const std::optional<checkout::IgnoreRule>& rule : rules) out.push_back(rule ? rule->String() : "");
    return out;
  }

 private:
  const Context& ctx_;
  checkout::IgnoredPaths ignored_;
  std::unique_ptr<files::Listings> listed_;  // what git's read had listed beside it
};

// The repository whose say the walk of `root` takes: none outside a
// checkout, and none for a folder of one that holds no file of its index
// (an ignored or untracked folder, such as a project unpacked in a home
// kept in git), which is a folder of its own.
zolva::Result<std::unique_ptr<Repository>> repositoryOf(const Context& ctx, const checkout::Git& git,
                                                        const std::string& root, bool directoryLayout) {
  checkout::Ref ref;
  ref.Kind = checkout::Kind::Directory;
  ref.Dir = root;
  ZOLVA_ASSIGN_OR_RETURN(checkout::Ref local, git.Local(ctx, ref));
  if (local.Toplevel.empty()) return std::unique_ptr<Repository>();
  std::error_code ec;
  if (!std::filesystem::equivalent(local.Label, local.Toplevel, ec)) {
    ZOLVA_ASSIGN_OR_RETURN(bool part, git.TracksAny(ctx, root));
    if (!part) return std::unique_ptr<Repository>();
  }
  // Only the root's .zolvane/ is read in the directory layout; in the v1
  // layout any folder's.
  auto listed = std::make_unique<files::Listings>();
  ZOLVA_ASSIGN_OR_RETURN(checkout::IgnoredPaths ignored,
                         checkout::IgnoredPaths::List(ctx, root, directoryLayout ? ".zolvane" : "", listed.get()));
  return std::unique_ptr<Repository>(std::make_unique<gitRepository>(ctx, std::move(ignored), std::move(listed)));
}

bool holdsConfiguration(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_directory(dir / ".zolvane/ci", ec) ||
         std::filesystem::is_regular_file(dir / ".zolvane/ci.yaml", ec);
}

}  // namespace

zolva::Result<std::string> ConfigurationRoot(const Context& ctx, const checkout::Git& git, const std::string& dir) {
  checkout::Ref ref;
  ref.Kind = checkout::Kind::Directory;
  ref.Dir = dir;
  ZOLVA_ASSIGN_OR_RETURN(checkout::Ref local, git.Local(ctx, ref));
  if (local.Toplevel.empty()) return dir;
  std::error_code ec;
  for (std::filesystem::path at = local.Label; at != at.parent_path() && !std::filesystem::equivalent(at, local.Toplevel, ec);
       at = at.parent_path()) {
    ZOLVA_ASSIGN_OR_RETURN(bool part, git.TracksAny(ctx, at.string()));
    if (part) break;
    if (holdsConfiguration(at)) return at.string();
  }
  return local.Toplevel;
}

zolva::Result<Parsed> ParseDir(const Context& ctx, const checkout::Git& git, const std::string& root) {
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<FS> tree, OpenDirFS(root));
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<Repository> repository,
                         repositoryOf(ctx, git, root, RootConfigurationOnly(*tree)));
  ZOLVA_ASSIGN_OR_RETURN(Result parsed, ParseFS(*tree, {}, repository.get()));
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
