// Discovery: the pull-request workflows of a checkout, read through the
// link guard, planned, converted and linked into one draft.
#include <fmt/format.h>

#include "base/gotext.h"
#include "base/parse_budget.h"
#include "checks/migrator/gha/converter.h"
#include "checks/migrator/safefs/safefs.h"

namespace zolva::gha {
namespace {

constexpr char kWorkflowDir[] = ".github/workflows";

Result<std::vector<std::string>> workflowFiles(files::TreeFS& tree) {
  std::vector<std::string> out;
  for (const char* pattern : {".github/workflows/*.yml", ".github/workflows/*.yaml"}) {
    auto found = safefs::Glob(tree, pattern);
    if (!found) return Wrap(found.error(), "listing workflows");
    out.insert(out.end(), found->begin(), found->end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A draft's checks make records their workflow's text does not measure: a
// matrix job drafts up to eight checks of its steps, and each check is
// held as the document, its rendering, the tree the rendering is made of
// and read back from, and the checks that reading resolves (some 6 KiB a
// check, 3 KiB a step and 10 bytes a byte of its commands). A draft run
// under a budget is allowed those records as each check is drafted, up to
// 32 MiB in all, ahead of the reading back, which allows its own records
// again within them.
class draftAllowance {
 public:
  void checkDrafted(const workflowpb::Job& job) {
    ParseBudget* budget = ParseBudget::Current();
    if (budget == nullptr || left_ == 0) return;
    size_t bytes = kCheck;
    for (const auto& step : job.steps()) {
      bytes += kStep;
      for (const std::string& word : step.cmd()) bytes += kPerCommandByte * word.size();
    }
    bytes = std::min(left_, bytes);
    left_ -= bytes;
    budget->AllowAhead(bytes);
  }

 private:
  static constexpr size_t kCheck = size_t{6} << 10, kStep = size_t{3} << 10, kPerCommandByte = 10;
  size_t left_ = size_t{32} << 20;
};

}  // namespace

Result<std::string> ReadFile(files::TreeFS& tree, const std::string& path) { return safefs::ReadFile(tree, path); }

Result<migrator::Draft> Source::Discover(const Context& ctx, files::TreeFS& tree) {
  migrator::Draft draft;
  converter conv(*this, tree, draft, ctx);
  migrator::Ledger& ledger = draft.Ledger;

  if (std::string link = safefs::FirstSymlink(tree, kWorkflowDir); !link.empty()) {
    ledger.Flag({kWorkflowDir, "workflows", link,
                 "is a symbolic link; the migrator reads only the checkout's own files, so no workflow was read", ""});
    return draft;
  }
  ZOLVA_ASSIGN_OR_RETURN(auto paths, workflowFiles(tree));
  if (paths.empty()) {
    ledger.Ignore({kWorkflowDir, "workflows", "", "no workflow files found; nothing to migrate", ""});
    return draft;
  }
  std::vector<Workflow> parsed;
  parsed.reserve(paths.size());
  for (const std::string& path : paths) {
    auto bytes = safefs::ReadFile(tree, path);
    if (!bytes) {
      if (bytes.error().As<safefs::Refused>() == nullptr) return Wrapf(bytes.error(), "reading {}", path);
      ledger.Flag({path, "workflow", "", "not read: " + bytes.error().Message(), ""});
      continue;
    }
    // A draft run under a budget (`checks migrate --dry`) may take for each
    // workflow what a read of its text may.
    if (ParseBudget* budget = ParseBudget::Current()) budget->Allow(ParseBudget::kPerInputByte * bytes->size());
    auto wf = Parse(path, *bytes);
    if (!wf) {
      ledger.Flag({path, "workflow", "", "could not be parsed: " + wf.error().Message(), ""});
      continue;
    }
    parsed.push_back(std::move(wf).value());
  }
  std::vector<const Workflow*> kept;
  for (const Workflow& wf : parsed) {
    if (wf.On.Has("pull_request")) {
      kept.push_back(&wf);
    } else if (wf.On.Has("pull_request_target")) {
      ledger.Flag({wf.Path, "on", "pull_request_target",
                   "refused: pull_request_target runs with base-branch secrets against fork code; convert it to "
                   "pull_request first",
                   ""});
    } else {
      ledger.Ignore({wf.Path, "on", gotext::Join(wf.On.Events, ", "),
                     "not a pull_request workflow; only presubmit legs are in scope", ""});
    }
  }

  std::vector<pendingJob> planned = conv.plan(kept);
  auto& jobs = *draft.Workflow.mutable_jobs();
  draftAllowance allowance;
  for (const pendingJob& pj : planned) {
    if (auto job = conv.convertJob(pj)) {
      allowance.checkDrafted(*job);
      jobs[pj.name] = std::move(*job);
      continue;
    }
    ledger.Flag({fmt::format("{}:{}", pj.wf->Path, pj.src.Line), "job", pj.src.ID,
                 "no step could be carried; job not emitted", pj.name});
    ledger.NotCarried(pj.name, "not carried: the job was not emitted");
    auto& names = conv.jobKeys[{pj.wf->Path, pj.src.ID}];
    names.erase(std::remove(names.begin(), names.end(), pj.name), names.end());
    if (draft.Origins) draft.Origins->erase(pj.name);
  }
  conv.settleFanOuts();
  conv.resolveNeeds(planned);

  if (kept.size() == 1)
    draft.Workflow.set_name(kept[0]->Name.empty() ? stem(kept[0]->Path) : sanitizeJobName(kept[0]->Name));
  else if (kept.size() > 1)
    draft.Workflow.set_name("ci");
  if (!jobs.empty())
    ledger.Flag({"", "network", "NETWORK_MODE_EXTERNAL, no egress allowlist",
                 "GitHub runners have unrestricted egress; dry output is hermetic until the proof run records an "
                 "egress allowlist",
                 ""});
  if (conv.placeholder)
    ledger.Flag({"", "actions/checkout", kPlaceholderRepo,
                 "repository URL unknown to the migrator; fill in the git input repo (Source.Repo)", ""});
  return draft;
}

}  // namespace zolva::gha
