// `checks validate [PATH]`: lints a repository's checks configuration
// offline (no VM, network or API call): every parse refusal with its file
// and position, then each resolved workflow against the executor's trigger
// graph and lowering rules.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "base/files.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "checkout/checkout.h"
#include "checks/authored/offline.h"
#include "checks/workflowlint/lint.h"
#include "checks/workflowlint/report.h"
#include "commands/checks/checks.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/impl.h"
#include "frame/json_value.h"
#include "frame/output.h"

namespace zolva::commands::checks {
namespace {

namespace fs = std::filesystem;

constexpr char kMutableRefMessage[] =
    "git refs are resolved at admission; offline validation cannot check repository access or ref existence";

struct validateFinding {
  std::string path, feature, message;
};

struct validateResult {
  std::string workflow, path;
  std::vector<std::string> graph;
  std::vector<validateFinding> refusals, warnings;
  bool ok = false;
};

struct validateTreeResult {
  std::string root;
  keptDiagnostics diagnostics;
  std::vector<validateResult> workflows;
  bool ok = false;
};

JSONValue toJSON(const validateFinding& f) {
  return JSONValue::Object({{"path", f.path}, {"feature", f.feature}, {"message", f.message}});
}

JSONValue toJSON(const validateTreeResult& t) {
  JSONValue workflows = JSONValue::Array();
  for (const auto& w : t.workflows) {
    JSONValue refusals = JSONValue::Array(), warnings = JSONValue::Array();
    for (const auto& f : w.refusals) refusals.push_back(toJSON(f));
    for (const auto& f : w.warnings) warnings.push_back(toJSON(f));
    workflows.push_back(JSONValue::Object({{"workflow", w.workflow},
                                           {"path", w.path},
                                           {"graph", w.graph},
                                           {"refusals", std::move(refusals)},
                                           {"warnings", std::move(warnings)},
                                           {"ok", w.ok}}));
  }
  JSONValue out = JSONValue::Object({{"root", t.root}});
  addDiagnosticsJSON(out, t.diagnostics);
  out["workflows"] = std::move(workflows);
  out["ok"] = t.ok;
  return out;
}

std::string plural(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

Error validateVerdict(const validateResult& r) {
  std::vector<std::string> parts;
  if (!r.graph.empty()) parts.push_back(plural(r.graph.size(), "graph error", "graph errors"));
  if (!r.refusals.empty()) parts.push_back(plural(r.refusals.size(), "refusal", "refusals"));
  if (parts.empty()) return Error();
  return NewError(gotext::Join(parts, ", "));
}

std::vector<workflowlint::Refusal> asRefusals(const std::vector<validateFinding>& findings) {
  std::vector<workflowlint::Refusal> out;
  for (const auto& f : findings) out.push_back({f.path, f.feature, f.message});
  return out;
}

void printValidate(std::ostream& out, const validateResult& r) {
  out << "workflow " << guestCell(r.workflow) << " (" << guestCell(r.path) << ")\n";
  for (const auto& g : r.graph) out << "error: " << guestCell(g) << "\n";
  for (const auto& w : r.warnings)
    out << "warning: " << guestCell(w.path) << ": " << guestCell(w.message) << " [" << guestCell(w.feature) << "]\n";
  if (!r.refusals.empty()) out << style::Sanitize(workflowlint::Report(asRefusals(r.refusals))) << "\n";
  if (r.ok) out << "ok: the document lowers\n";
}

void printValidateTree(std::ostream& out, const validateTreeResult& t) {
  if (!t.diagnostics.Empty()) return writeChecksRefusal(out, t.diagnostics);
  if (t.workflows.empty()) {
    out << "no checks configuration under " << guestCell(t.root) << "\n";
    return;
  }
  for (size_t i = 0; i < t.workflows.size(); ++i) {
    if (i > 0) out << "\n";
    printValidate(out, t.workflows[i]);
  }
}

class checksValidateImpl {
 public:
  checksValidateImpl(Impl impl) : impl_(std::move(impl)) {}

  Status Validate(const Context& ctx, const std::string& path) {
    if (path.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(std::string root, configRoot(ctx));
      return validateTree(ctx, root);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Errorf("stat {}: {}", path, std::strerror(errno));
    bool isDir = S_ISDIR(st.st_mode);
    std::error_code ec;
    fs::path start = fs::absolute(path, ec);
    if (!isDir) start = start.parent_path();
    start = fs::canonical(start, ec);
    if (ec) return Errorf("resolving {}: {}", path, ec.message());
    checkout::Ref ref;
    ref.Kind = checkout::Kind::Directory;
    ref.Dir = start.string();
    ZOLVA_ASSIGN_OR_RETURN(checkout::Ref local, git_.Local(ctx, ref));
    fs::path stop;
    if (!local.Toplevel.empty()) stop = fs::canonical(local.Toplevel, ec);
    for (fs::path dir = start; dir != stop && dir != dir.parent_path(); dir = dir.parent_path()) {
      if (dir.filename() != ".zolvane") continue;
      const fs::path root = dir.parent_path();
      const std::string named =
          isDir ? "" : (start / fs::path(path).filename()).lexically_relative(root).generic_string();
      return validateTree(ctx, root.string(), named);
    }
    if (isDir) return validateTree(ctx, path);
    return validateStandalone(path);
  }

 private:
  zolva::Result<std::string> configRoot(const Context& ctx) {
    ZOLVA_ASSIGN_OR_RETURN(std::string root, authoredRoot(ctx, git_));
    auto exists = [&](const std::string& rel) {
      struct stat st;
      return ::stat((fs::path(root) / rel).c_str(), &st) == 0 || errno != ENOENT;
    };
    if (!exists(".zolvane/ci") && !exists(".zolvane/ci.yaml"))
      return Errorf("no PATH given, the checkout has no {}/ or {}; pass a repository root or a workflow document",
                    ".zolvane/ci", ".zolvane/ci.yaml");
    return root;
  }

  // `named`: the file the user named (from the root), which is read or
  // refused: one the checkout ignores is named with its rule, never passed
  // as checked.
  Status validateTree(const Context& ctx, const std::string& root, const std::string& named = "") {
    auto parsed = authored::ParseDir(ctx, git_, root);
    if (!parsed) return readingConfigError(root, parsed.error());
    authored::Diagnostics first;
    if (!named.empty())
      if (std::optional<authored::Diagnostic> left = authored::IgnoredByRepository(**parsed, named))
        first.push_back(*left);
    return validateParsed(root, **parsed, first);
  }

  Status validateStandalone(const std::string& path) {
    Result<std::string> read = files::ReadBounded(path, static_cast<size_t>(authored::kMaxAuthoredFileBytes), files::Confinement::OfNamed(path));
    if (!read.ok() && files::ErrnoOf(read.error()) == EFBIG)
      return Errorf("{} is over the {}-byte limit of an authored file", path, authored::kMaxAuthoredFileBytes);
    if (!read.ok()) return read.error();
    return validateParsed(path, *authored::ParseDocument(path, *read));
  }

  Status validateParsed(const std::string& root, const authored::Result& parsed, authored::Diagnostics first = {}) {
    validateTreeResult tree;
    tree.root = root;
    const authored::Diagnostics& found = authored::ParsedDiagnostics(parsed);
    first.insert(first.end(), found.begin(), found.end());
    tree.diagnostics = checksDiagnostics(first);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<authored::WorkflowLint> linted, authored::LintWorkflows(parsed));
    for (auto& lint : linted) {
      validateResult r;
      r.workflow = std::move(lint.Workflow);
      r.path = std::move(lint.Path);
      r.graph = std::move(lint.Graph);
      for (const auto& f : lint.Warnings) r.warnings.push_back({f.Path, f.Feature, f.Message});
      for (const auto& f : lint.Refusals) {
        if (f.Feature == "mutable_ref") r.warnings.push_back({f.Path, f.Feature, kMutableRefMessage});
        else r.refusals.push_back({f.Path, f.Feature, f.Message});
      }
      r.ok = r.graph.empty() && r.refusals.empty();
      tree.workflows.push_back(std::move(r));
    }
    tree.ok = tree.diagnostics.Empty() &&
              std::all_of(tree.workflows.begin(), tree.workflows.end(), [](const auto& w) { return w.ok; });
    if (impl_.OutputFormat == "json") {
      ZOLVA_RETURN_IF_ERROR(impl_.PrintJSON(toJSON(tree)));
    } else {
      std::ostringstream text;
      printValidateTree(text, tree);
      impl_.Out << style::KeepLines(text.str()) << std::flush;
    }
    if (!tree.diagnostics.Empty()) return checksRefusedError(tree.diagnostics.Count());
    std::vector<std::string> failing;
    for (const auto& w : tree.workflows)
      if (Error e = validateVerdict(w)) failing.push_back(fmt::format("workflow {}: {}", guestCell(w.workflow), e.Message()));
    if (!failing.empty()) return NewError(gotext::Join(failing, "; "));
    return OkStatus();
  }

  Impl impl_;
  checkout::Git git_;
};

}  // namespace

std::unique_ptr<cli::Command> checksValidate() {
  std::string formats = output::OutputOptions::Use({"json"});
  auto cmd = std::make_unique<cli::Command>(reserved::Validate.Use({"[PATH]", formats}),
                                            "Lint a repository's checks configuration offline.");
  cmd->long_help =
      "Lint a repository's checks configuration offline: no VM, network or API call is made.\n\n"
      "With no PATH the configuration of the checkout around the current directory is read. PATH may be a "
      "repository root, a file or directory inside a .zolvane/ directory (which stands for its repository's "
      "complete configuration, so references and layout conflicts are checked as on a pull request), or a "
      "workflow document outside .zolvane/, which is checked alone.\n\n"
      "The layouts read are .zolvane/ci/ (check files, environments under env/) and the v1 layout of "
      ".zolvane/*.yaml files with a single .zolvane/ci.yaml gate file.\n\n"
      "Parse problems are reported with their file and position: the first 100, and how many more each file "
      "holds. Each resolved workflow is then checked "
      "against the executor's contract: first its presubmit and postsubmit dependency graphs, then the lowering "
      "rules. Warnings name what the executor ignores; refusals are what the plane would reject. Git references "
      "are resolved by the plane at admission, so they only warn here.\n\n"
      "The command exits non-zero on any parse problem, refusal or graph error.";
  cmd->example =
      "  # The checkout's configuration\n"
      "  zolva checks validate\n\n"
      "  # Another repository's\n"
      "  zolva checks validate ../other-repo\n\n"
      "  # Every refusal and warning of a drafted document, as JSON\n"
      "  zolva checks validate draft.yaml -o json";
  cmd->args = argrules::MaximumNArgs(1);
  cmd->run = [](cli::Command& c, const cli::Args& args) -> Status {
    Impl impl = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    impl.setFormats({"json"});
    checksValidateImpl v(std::move(impl));
    return v.Validate(c.GetContext(), args.empty() ? "" : args[0]);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
