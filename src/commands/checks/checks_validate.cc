// `checks validate [PATH]`: lints a repository's checks configuration
// offline (no VM, network or API call): every parse refusal with its file
// and position, then each resolved workflow against the executor's trigger
// graph and lowering rules.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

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

// Put in place of the message the lint gave a mutable_ref finding, so these warnings read alike in
// text and JSON.
constexpr char kMutableRefMessage[] =
    "git refs are resolved at admission; offline validation cannot check repository access or ref existence";

struct validateFinding {
  std::string path, feature, message;
};

// The first of a run's findings or graph lines kept whole, each with the
// workflow it is of; the others are counted by workflow, whose file names
// them.
template <class Item>
struct ofWorkflow {
  // An index into validateTreeResult::workflows, not a name, so two workflows of one name keep
  // separate findings.
  size_t workflow;
  Item item;
};
template <class Item>
using keptOfWorkflows = FirstKept<ofWorkflow<Item>, size_t>;
template <class Item>
void keep(keptOfWorkflows<Item>& kept, size_t workflow, Item item) {
  kept.Add({workflow, std::move(item)}, [](const ofWorkflow<Item>& i) { return i.workflow; });
}
// Gives the kept items of one workflow. An empty result does not mean nothing was found: the
// findings may have come after the list was full, so callers read unlistedOf as well.
template <class Item>
std::vector<Item> listedOf(const keptOfWorkflows<Item>& kept, size_t workflow) {
  std::vector<Item> out;
  for (const auto& i : kept.Listed())
    if (i.workflow == workflow) out.push_back(i.item);
  return out;
}
template <class Item>
size_t unlistedOf(const keptOfWorkflows<Item>& kept, size_t workflow) {
  // A workflow with no entry reads as 0. Both calls must give the same map, as the iterator from
  // one is compared with the end of the other.
  auto it = kept.UnlistedByKind().find(workflow);
  return it == kept.UnlistedByKind().end() ? 0 : it->second;
}

// One workflow's verdict: its counts; what is listed of it is kept with
// the run's.
struct validateResult {
  std::string workflow, path;
  // Totals of what was found, listed or not, since the sink counts before it hands an item to
  // keep().
  size_t graph = 0, refusals = 0, warnings = 0;
  // Distinct features refused: three refusals of features a, a and b make `refusals` 3 and this
  // set's size 2.
  std::set<std::string> refusedRules;
  bool ok() const { return graph == 0 && refusals == 0; }
};

// `workflows` and the three lists belong together: an item names its workflow by index, so
// removing or reordering entries would attach findings to the wrong one.
struct validateTreeResult {
  std::string root;
  keptDiagnostics diagnostics;
  std::vector<validateResult> workflows;
  keptOfWorkflows<std::string> graph;
  keptOfWorkflows<validateFinding> refusals, warnings;
  bool ok = false;
};

// Takes in the lint's findings as it makes them, keeping what the output
// lists, and follows the file being linted for a refusal of the budget.
class validateSink final : public authored::LintSink {
 public:
  // Keeps references, so the tree and `at` must outlive the sink. Workflow() must come before the
  // first GraphError() or Finding(): both use the last entry of `workflows`, and on an empty
  // vector last() would wrap around to the largest size_t.
  validateSink(validateTreeResult& tree, std::string& at) : tree_(tree), at_(at) {}

  void Workflow(const std::string& name, const std::string& path) override {
    validateResult& w = tree_.workflows.emplace_back();
    w.workflow = name;
    w.path = path;
    at_ = path;
  }
  void GraphError(std::string line) override {
    ++tree_.workflows.back().graph;
    keep(tree_.graph, last(), std::move(line));
  }
  void Finding(workflowlint::Refusal f) override {
    validateResult& w = tree_.workflows.back();
    // A mutable_ref counts as a warning and returns early, so it leaves ok() as it was and takes
    // no place among the refusals.
    if (f.Feature == "mutable_ref") {
      ++w.warnings;
      keep(tree_.warnings, last(), validateFinding{std::move(f.Path), std::move(f.Feature), kMutableRefMessage});
      return;
    }
    ++w.refusals;
    // The set copies the feature, so this has to stand before the next line moves it out.
    w.refusedRules.insert(f.Feature);
    keep(tree_.refusals, last(), validateFinding{std::move(f.Path), std::move(f.Feature), std::move(f.Message)});
  }

 private:
  size_t last() const { return tree_.workflows.size() - 1; }

  validateTreeResult& tree_;
  std::string& at_;
};

JSONValue toJSON(const validateFinding& f) {
  return JSONValue::Object({{"path", f.path}, {"feature", f.feature}, {"message", f.message}});
}

JSONValue findingsJSON(const std::vector<validateFinding>& findings) {
  JSONValue out = JSONValue::Array();
  for (const auto& f : findings) out.push_back(toJSON(f));
  return out;
}

// Carries the workflows even when there are parse diagnostics, where the text form prints the
// diagnostics alone.
JSONValue toJSON(const validateTreeResult& t) {
  JSONValue workflows = JSONValue::Array();
  for (size_t i = 0; i < t.workflows.size(); ++i) {
    const validateResult& w = t.workflows[i];
    JSONValue j = JSONValue::Object({{"workflow", w.workflow},
                                     {"path", w.path},
                                     {"graph", listedOf(t.graph, i)},
                                     {"refusals", findingsJSON(listedOf(t.refusals, i))},
                                     {"warnings", findingsJSON(listedOf(t.warnings, i))}});
    // How many of each list are not in it.
    for (auto [key, n] : {std::pair<const char*, size_t>{"unlisted_graph", unlistedOf(t.graph, i)},
                          {"unlisted_refusals", unlistedOf(t.refusals, i)},
                          {"unlisted_warnings", unlistedOf(t.warnings, i)}})
      if (n > 0) j[key] = n;
    // Taken from the counts, not the lists: 4 refusals that came after the list was full give an
    // empty "refusals", "unlisted_refusals" 4 and "ok" false.
    j["ok"] = w.ok();
    workflows.push_back(std::move(j));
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

// Agrees with validateResult::ok(): the Error is empty exactly when both counts are zero. With
// graph 2 and refusals 1 the text is "2 graph errors, 1 refusal"; warnings are left out.
Error validateVerdict(const validateResult& r) {
  std::vector<std::string> parts;
  if (r.graph > 0) parts.push_back(plural(r.graph, "graph error", "graph errors"));
  if (r.refusals > 0) parts.push_back(plural(r.refusals, "refusal", "refusals"));
  if (parts.empty()) return Error();
  return NewError(gotext::Join(parts, ", "));
}

// The strings are placed by position, so their order must follow the fields of
// workflowlint::Refusal; a swap would still compile.
std::vector<workflowlint::Refusal> asRefusals(const std::vector<validateFinding>& findings) {
  std::vector<workflowlint::Refusal> out;
  for (const auto& f : findings) out.push_back({f.path, f.feature, f.message});
  return out;
}

// "and 3 more refusals in .zolvane/ci/a.yaml", for what a list left out.
void writeUnlisted(std::ostream& out, size_t n, std::string_view one, std::string_view many,
                   const std::string& path) {
  if (n > 0) out << "and " << plural(n, one, many) << " in " << guestCell(path) << "\n";
}

void printValidate(std::ostream& out, const validateTreeResult& t, size_t i) {
  const validateResult& r = t.workflows[i];
  out << "workflow " << guestCell(r.workflow) << " (" << guestCell(r.path) << ")\n";
  for (const auto& g : listedOf(t.graph, i)) out << "error: " << guestCell(g) << "\n";
  writeUnlisted(out, unlistedOf(t.graph, i), "more graph error", "more graph errors", r.path);
  for (const auto& w : listedOf(t.warnings, i))
    out << "warning: " << guestCell(w.path) << ": " << guestCell(w.message) << " [" << guestCell(w.feature) << "]\n";
  writeUnlisted(out, unlistedOf(t.warnings, i), "more warning", "more warnings", r.path);
  // Tests the count, so the report is written even if none of the refusals was kept. With 5
  // refusals of 2 features and 3 kept, it gets the 3 entries, then 5 and 2.
  if (r.refusals > 0) {
    out << style::Sanitize(
               workflowlint::ReportOfFirst(asRefusals(listedOf(t.refusals, i)), r.refusals, r.refusedRules.size()))
        << "\n";
  }
  writeUnlisted(out, unlistedOf(t.refusals, i), "more refusal", "more refusals", r.path);
  if (r.ok()) out << "ok: the document lowers\n";
}

void printValidateTree(std::ostream& out, const validateTreeResult& t) {
  // Comes before the test for no workflows, so a configuration that failed to parse is not
  // reported as absent.
  if (!t.diagnostics.Empty()) return writeChecksRefusal(out, t.diagnostics);
  if (t.workflows.empty()) {
    out << "no checks configuration under " << guestCell(t.root) << "\n";
    return;
  }
  for (size_t i = 0; i < t.workflows.size(); ++i) {
    if (i > 0) out << "\n";
    printValidate(out, t, i);
  }
}

// The failing workflows' verdicts, the first hundred named.
Error failingWorkflows(const std::vector<validateResult>& workflows) {
  // Entries share the one kind 0, as just the total of those left out is printed.
  FirstKept<std::string, int> failing;
  for (const auto& w : workflows)
    if (Error e = validateVerdict(w))
      failing.Add(fmt::format("workflow {}: {}", guestCell(w.workflow), e.Message()), [](const auto&) { return 0; });
  if (failing.Empty()) return Error();
  std::string text = gotext::Join(failing.Listed(), "; ");
  if (failing.Unlisted() > 0) text += fmt::format("; and {} more failing workflows", failing.Unlisted());
  return NewError(std::move(text));
}

class checksValidateImpl {
 public:
  checksValidateImpl(Impl impl) : impl_(std::move(impl)) {}

  // Sorts PATH into four cases: none, the current checkout's root; inside a .zolvane/, the
  // configuration that directory belongs to; another directory, taken as a root; another file,
  // checked alone.
  Status Validate(const Context& ctx, const std::string& path) {
    if (path.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(std::string root, configRoot(ctx));
      return validateTree(ctx, root);
    }
    // stat follows links, so a link to a directory counts as a directory. A missing PATH ends here
    // with the system's reason.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Errorf("stat {}: {}", path, std::strerror(errno));
    bool isDir = S_ISDIR(st.st_mode);
    std::error_code ec;
    fs::path start = fs::absolute(path, ec);
    // The file name is dropped before canonical(), so a linked file is placed by the directory
    // holding the link, not by its target.
    if (!isDir) start = start.parent_path();
    start = fs::canonical(start, ec);
    if (ec) return Errorf("resolving {}: {}", path, ec.message());
    checkout::Ref ref;
    ref.Kind = checkout::Kind::Directory;
    ref.Dir = start.string();
    ZOLVA_ASSIGN_OR_RETURN(checkout::Ref local, git_.Local(ctx, ref));
    // Stays empty when there is no Toplevel, and the walk then ends at the filesystem root. Made
    // canonical like `start`, as the two are compared as paths.
    fs::path stop;
    if (!local.Toplevel.empty()) stop = fs::canonical(local.Toplevel, ec);
    // Climbs from the innermost directory, so the nearest .zolvane wins. From /r/sub/.zolvane/ci
    // under toplevel /r, `ci` is passed over and `.zolvane` gives root /r/sub. The toplevel itself
    // is not tested; at the filesystem root parent_path() returns the same path, which ends the
    // loop.
    for (fs::path dir = start; dir != stop && dir != dir.parent_path(); dir = dir.parent_path()) {
      if (dir.filename() != ".zolvane") continue;
      // In a checkout a subtree's .zolvane/ that anchors no layout of its
      // own stands for the configuration it is part of, which reads it or
      // names why not.
      fs::path root = dir.parent_path();
      if (!local.Toplevel.empty() && !anchorsLayout(root)) {
        ZOLVA_ASSIGN_OR_RETURN(std::string top, authored::ConfigurationRoot(ctx, git_, root.string()));
        root = fs::canonical(top, ec);
        if (ec) return Errorf("resolving {}: {}", top, ec.message());
      }
      // With start /r/.zolvane/ci, PATH ci/a.yaml and root /r this is ".zolvane/ci/a.yaml". A
      // directory gives "", which turns off the test of whether one named file was read.
      const std::string named =
          isDir ? "" : (start / fs::path(path).filename()).lexically_relative(root).generic_string();
      return validateTree(ctx, root.string(), named);
    }
    // No .zolvane was met on the way up, so the directory is taken as a root itself and handed on
    // as typed.
    if (isDir) return validateTree(ctx, path);
    return validateStandalone(path);
  }

 private:
  // Whether `root` holds .zolvane/ci/ or .zolvane/ci.yaml (or may: one it
  // cannot look at).
  static bool anchorsLayout(const fs::path& root) {
    // errno is read only after stat has failed, and just ENOENT means absent: if .zolvane is a
    // plain file, stat gives ENOTDIR and the layout counts as there.
    auto exists = [&](const std::string& rel) {
      struct stat st;
      return ::stat((root / rel).c_str(), &st) == 0 || errno != ENOENT;
    };
    return exists(".zolvane/ci") || exists(".zolvane/ci.yaml");
  }

  zolva::Result<std::string> configRoot(const Context& ctx) {
    ZOLVA_ASSIGN_OR_RETURN(std::string root, authoredRoot(ctx, git_));
    // A checkout with no layout is an error here, before the parse, so that a bare run does not
    // end well with nothing checked.
    if (!anchorsLayout(root))
      return Errorf("no PATH given, the checkout has no {}/ or {}; pass a repository root or a workflow document",
                    ".zolvane/ci", ".zolvane/ci.yaml");
    return root;
  }

  // `named`: the file the user named (from the root), which is read or
  // refused: one the walk did not read (the checkout ignores it, the layout
  // reads no file there) is named with why, never passed as checked.
  Status validateTree(const Context& ctx, const std::string& root, const std::string& named = "") {
    // Tells a failure to read from a failed check: once the callback has run, the error is passed
    // on as it is; before that it is wrapped with `root` as a reading error.
    bool read = false;
    Status used = authored::UseParsedDir(ctx, git_, root, [&](const authored::Result& parsed, std::string& at) {
      read = true;
      // Gets an entry if the named file was not read. That alone makes the run fail, even when the
      // rest of the configuration lints without a finding.
      authored::Diagnostics first;
      if (!named.empty())
        if (std::optional<authored::Diagnostic> left = authored::NotRead(parsed, named))
          first.push_back(*left);
      return validateParsed(root, parsed, at, std::move(first));
    });
    if (!used.ok() && !read) return readingConfigError(root, used.error());
    return used;
  }

  Status validateStandalone(const std::string& path) {
    Result<std::string> read = files::ReadBounded(path, static_cast<size_t>(authored::kMaxAuthoredFileBytes), files::Confinement::OfNamed(path));
    // Tested before the general error so that the message can state the limit.
    if (!read.ok() && files::ErrnoOf(read.error()) == EFBIG)
      return Errorf("{} is over the {}-byte limit of an authored file", path, authored::kMaxAuthoredFileBytes);
    if (!read.ok()) return read.error();
    return authored::UseParsedDocument(path, *read, [&](const authored::Result& parsed, std::string& at) {
      return validateParsed(path, parsed, at);
    });
  }

  // Runs under the configuration's budget: the lint's findings are kept as
  // the output lists them, and what is printed is made whole before any of
  // it is written. `first` are refusals found before the parse's own.
  Status validateParsed(const std::string& root, const authored::Result& parsed, std::string& at,
                        authored::Diagnostics first = {}) {
    validateTreeResult tree;
    tree.root = root;
    const authored::Diagnostics& found = authored::ParsedDiagnostics(parsed);
    if (first.empty()) {
      tree.diagnostics = checksDiagnostics(found);
    } else {
      // Put ahead of the parse's own, so that a long list of those does not push the named file's
      // refusal out of what is kept.
      first.insert(first.end(), found.begin(), found.end());
      tree.diagnostics = checksDiagnostics(first);
    }
    validateSink sink(tree, at);
    // Runs even with parse diagnostics, as the JSON form carries both. An error here returns
    // before anything is printed.
    ZOLVA_RETURN_IF_ERROR(authored::LintWorkflows(parsed, sink));
    // Linting is over, so a budget refusal while the output is built is not laid to the last
    // workflow's file.
    at.clear();
    // all_of is true for an empty range, so no workflows and no diagnostics gives ok.
    tree.ok = tree.diagnostics.Empty() &&
              std::all_of(tree.workflows.begin(), tree.workflows.end(), [](const auto& w) { return w.ok(); });
    if (impl_.OutputFormat == "json") {
      ZOLVA_RETURN_IF_ERROR(impl_.PrintJSON(toJSON(tree)));
    } else {
      std::ostringstream text;
      printValidateTree(text, tree);
      impl_.Out << style::KeepLines(text.str()) << std::flush;
    }
    // Parse problems decide the error first; failing workflows are then not named in it, just as
    // the text form leaves them out.
    if (!tree.diagnostics.Empty()) return checksRefusedError(tree.diagnostics.Count());
    if (Error failing = failingWorkflows(tree.workflows)) return failing;
    return OkStatus();
  }

  Impl impl_;
  checkout::Git git_;
};

}  // namespace

std::unique_ptr<cli::Command> checksValidate() {
  // Has to name the same formats as setFormats below, or the usage line and the command disagree.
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
    // An empty argument counts as no PATH.
    return v.Validate(c.GetContext(), args.empty() ? "" : args[0]);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
