// The offline commands' reads of a parse, and the lint of its workflows.
#include "checks/authored/offline.h"

#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string_view>

#include "base/parse_budget.h"

#include "checkout/ignores.h"
#include "checks/authored/authored.h"
#include "checks/authored/parse_internal.h"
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
  gitRepository(const Context& ctx, checkout::Git git, std::string root, checkout::IgnoredPaths ignored,
                std::unique_ptr<files::Listings> listed)
      : ctx_(ctx), git_(std::move(git)), root_(std::move(root)), ignored_(std::move(ignored)),
        listed_(std::move(listed)) {}

  files::Listings* Listed() override { return listed_.get(); }

  zolva::Result<std::vector<std::string>> TrackedIn(const std::vector<std::string>& folders) override {
    return git_.TrackedIn(ctx_, root_, folders);
  }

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
  checkout::Git git_;
  std::string root_;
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
  return std::unique_ptr<Repository>(std::make_unique<gitRepository>(ctx, git, root, std::move(ignored), std::move(listed)));
}

// A document parsed alone as the gate file, its refusals and checks placed
// in `path`.
Result placedIn(const std::string& path, Result parsed) {
  for (auto& d : parsed.Diagnostics) d.File = path;
  for (auto& [name, src] : parsed.Checks) src.File = path;
  return parsed;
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

namespace {

// The budget is the one parseFiles holds its parse to, opened around it so
// that what the parse leaves and what `use` makes stay charged to it.
Status useWithinBudget(size_t bytes, const std::function<Result()>& parse, const ParsedUse& use) {
  std::string at;
  std::optional<Result> refused;
  {
    ParseBudget budget(bytes);
    try {
      Result parsed = parse();
      if (!budget.Exhausted()) {
        Status used = use(parsed, at);
        if (!budget.Exhausted()) return used;
      } else {
        refused = std::move(parsed);  // the parse refused it by name
      }
    } catch (const std::bad_alloc&) {
      if (!budget.Exhausted()) throw;
    }
    if (!refused) {
      refused.emplace();
      refused->Diagnostics.push_back(Diagnostic{at, 0, 0, budget.Refusal("the checks configuration").Message()});
    }
  }
  return use(*refused, at);
}

}  // namespace

Status UseParsedDir(const Context& ctx, const checkout::Git& git, const std::string& root, const ParsedUse& use) {
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<FS> tree, OpenDirFS(root));
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<Repository> repository,
                         repositoryOf(ctx, git, root, RootConfigurationOnly(*tree)));
  ZOLVA_ASSIGN_OR_RETURN(walkedFiles walked, walkFS(*tree, repository.get()));
  const size_t bytes = walked.Bytes();
  return useWithinBudget(bytes, [&] { return parseWalked(std::move(walked), {}); }, use);
}

Status UseParsedDocument(const std::string& path, const std::string& bytes, const ParsedUse& use) {
  return useWithinBudget(
      bytes.size(), [&] { return placedIn(path, Parse({{".zolvane/ci.yaml", bytes}})); }, use);
}

Parsed ParseDocument(const std::string& path, const std::string& bytes) {
  return std::make_shared<Result>(placedIn(path, Parse({{".zolvane/ci.yaml", bytes}})));
}

const Diagnostics& ParsedDiagnostics(const Result& parsed) { return parsed.Diagnostics; }

const google::protobuf::Message* ResolvedWorkflow(const Result& parsed) {
  return parsed.Workflow ? &*parsed.Workflow : nullptr;
}

namespace {

Status lintWorkflow(const workflowpb::Workflow& wf, const std::string& path, LintSink& sink) {
  sink.Workflow(wf.name(), path);
  if (Error err = workflowlint::ValidateTriggerGraph(&wf, {workflowpb::TRIGGER_PRESUBMIT,
                                                          workflowpb::TRIGGER_POSTSUBMIT})) {
    std::vector<Error> causes = err.Causes();
    if (causes.size() > 1)
      for (const Error& e : causes) sink.GraphError(e.Message());
    else
      sink.GraphError(err.Message());
  }
  // The graph is checked above; the lowering rules see the jobs untriggered.
  Status lint = workflowlint::ValidateEach(
      &wf, [&](workflowlint::Refusal r) { sink.Finding(std::move(r)); }, {.JobsUntriggered = true});
  if (!lint.ok()) return Wrapf(lint.error(), "{}", path);
  return OkStatus();
}

}  // namespace

Status LintWorkflows(const Result& parsed, LintSink& sink) {
  // Each workflow's path, in one pass over the checks.
  std::map<std::string_view, std::string_view> paths;
  for (const auto& [job, src] : parsed.Checks) {
    if (src.File.empty()) continue;
    auto [it, fresh] = paths.try_emplace(src.Workflow, src.File);
    if (!fresh && src.File < it->second) it->second = src.File;
  }
  for (const auto& [name, wf] : parsed.Workflows) {
    auto path = paths.find(name);
    ZOLVA_RETURN_IF_ERROR(lintWorkflow(wf, path != paths.end() ? std::string(path->second) : name, sink));
  }
  return OkStatus();
}

}  // namespace zolva::authored
