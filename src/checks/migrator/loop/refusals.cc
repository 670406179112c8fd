// Mapping refusals back onto the draft (strip the field, else drop the job),
// checking and applying a repair of one red job, and the list rules the
// loop shares.
#include <algorithm>
#include <cstdint>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/decimal.h"
#include "base/gotext.h"
#include "checks/migrator/loop/internal.h"
#include "checks/workflowlint/ip_prefix.h"

namespace zolva::migrator::loop {
namespace {

// Turns what the validator refuses into changes on a draft, and checks a proposed repair the same
// way. lint first returns the refusals it finds itself, then alternates between
// workflowlint::Validate and applyRefusals, which uses jobFromPath to find the job and stripField
// to remove the refused part. Where nothing can be stripped the job goes, and the needs edges
// pointing at it go afterwards. ApplyRepair is a separate path: it gathers problems first, edits a
// copy of the document, and hands that copy out once validation reports nothing. The ledger in the
// draft records what each strip or drop did.
constexpr char kLintSource[] = "workflowlint";
// Bounds the strip-and-validate rounds, since removing one field can bring another refusal to
// light.
constexpr int kLintPasses = 4;

// Finds features the migrator itself does not take. lint returns these before any stripping, so
// they reach the caller with the draft untouched.
std::vector<Refusal> ownRefusals(const workflowpb::Workflow& doc) {
  std::vector<Refusal> out;
  if (doc.plans_size() > 0) out.push_back({"plans", "plans", "the migrator does not yet support planner results"});
  std::vector<std::string> names;
  for (const auto& [name, job] : doc.jobs()) names.push_back(name);
  // Protobuf maps iterate in no fixed order; sorting keeps the refusals in the same order from run
  // to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const workflowpb::Job& job = doc.jobs().at(name);
    if (job.has_foreach())
      out.push_back({"jobs." + name + ".foreach", "foreach", "the migrator does not yet support instance results"});
    if (job.has_when())
      out.push_back({"jobs." + name + ".when", "when", "the migrator does not yet support selection outcomes"});
  }
  return out;
}

// The index in "<list>[i]..." when the field path begins so.
std::optional<int> indexOf(const std::string& field, const std::string& list) {
  std::string head = list + "[";
  if (!gotext::HasPrefix(field, head)) return std::nullopt;
  size_t close = field.find(']', head.size());
  if (close == std::string::npos) return std::nullopt;
  // For "inputs[2].git.paths" the digits between the brackets give 2, and whatever follows the
  // bracket is ignored. Signs are not accepted, and the upper limit keeps the value within the int
  // that repeated fields are indexed by.
  return decimal::Parse(std::string_view(field).substr(head.size(), close - head.size()), 0, INT32_MAX,
                        decimal::Sign::kNone);
}

Stripped stripEgressEntry(workflowpb::Job& job, const std::string& field, const char* note) {
  auto i = indexOf(field, "egress");
  // An index that is missing or past the end returns an empty result, which applyRefusals answers
  // by dropping the job.
  if (!i || *i >= job.egress_size()) return {};
  job.mutable_egress()->erase(job.mutable_egress()->begin() + *i);
  return {note, true};
}

Stripped stripOutput(workflowpb::Job& job, const std::string& field) {
  if (field == "outputs") {
    job.clear_outputs();
    return {"job outputs dropped", true};
  }
  // Names may hold dots, so the longest match wins. With outputs "a" and "a.path", the field
  // "outputs.a.path" fits both, as "a" plus ".path" and as the whole of "a.path"; the second is
  // erased.
  std::string best;
  if (gotext::HasPrefix(field, "outputs.")) {
    std::string rest = field.substr(8);
    for (const auto& [name, out] : job.outputs())
      if ((rest == name || rest == name + ".path") && name.size() > best.size()) best = name;
  }
  // Several refusals can concern one output, and the first already erased it. Reporting this as
  // done keeps the job from being dropped for a field that is gone.
  if (best.empty()) return {"invalid output already removed", true};
  job.mutable_outputs()->erase(best);
  return {fmt::format("output {} dropped", gotext::Quote(best)), true};
}

// The longest dropped job name the path names, or empty.
std::string droppedJob(const std::set<std::string>& dropped, const std::string& path) {
  std::string best;
  if (!gotext::HasPrefix(path, "jobs.")) return best;
  std::string rest = path.substr(5);
  // The added dot stops a dropped "build" from claiming a path under "builder".
  for (const std::string& d : dropped)
    if ((rest == d || gotext::HasPrefix(rest, d + ".")) && d.size() > best.size()) best = d;
  return best;
}

}  // namespace

std::string joinRefusals(const std::vector<Refusal>& refusals) {
  std::vector<std::string> lines;
  for (const Refusal& r : refusals) lines.push_back(r.Feature + ": " + r.Path + ": " + r.Message);
  return gotext::Join(lines, "\n");
}

// Splits a refusal path into the job and the field below it. Job names may contain dots, so with
// jobs "build" and "build.linux" the path "jobs.build.linux.egress[0]" gives job "build.linux" and
// rest "egress[0]". A path that names the whole job leaves the rest empty.
JobPath jobFromPath(const workflowpb::Workflow& doc, const std::string& path) {
  if (!gotext::HasPrefix(path, "jobs.")) return {};
  std::string rest = path.substr(5);
  JobPath best;
  for (const auto& [name, job] : doc.jobs()) {
    bool whole = rest == name;
    // The name must end at a dot, and the size test comes first so that the index stays inside the
    // string.
    if (!whole && !(gotext::HasPrefix(rest, name) && rest.size() > name.size() && rest[name.size()] == '.')) continue;
    if (best.Found && name.size() <= best.Job.size()) continue;
    best = {name, whole ? "" : rest.substr(name.size() + 1), true};
  }
  return best;
}

// Removes the refused feature and returns the note for the ledger. A feature with no branch here,
// or a field path that leads nowhere, yields an empty result, and the caller then removes the
// whole job.
Stripped stripField(workflowpb::Job& job, const std::string& feature, const std::string& field) {
  if (feature == "outputs") return stripOutput(job, field);
  if (feature == "trigger") {
    job.clear_trigger();
    return {"trigger dropped; the job runs as a presubmit", true};
  }
  if (feature == "git_paths" || feature == "git_subdir") {
    auto i = indexOf(field, "inputs");
    if (!i || *i >= job.inputs_size() || !job.inputs(*i).has_git()) return {};
    auto* git = job.mutable_inputs(*i)->mutable_git();
    // Either feature clears both fields, so a second refusal about the other one finds the git
    // input still there and repeats the same harmless clearing.
    git->clear_subdir();
    git->clear_paths();
    return {"scoped fetch widened to the whole repository; the executor does not lower subdir/paths", true};
  }
  if (feature == "resources") {
    job.clear_resources();
    return {"resource class dropped; the executor does not lower it", true};
  }
  if (feature == "egress_host")
    return stripEgressEntry(job, field, "egress host pattern dropped; the netstack cannot take it");
  if (feature == "ipv6_egress")
    return stripEgressEntry(job, field, "IPv6 egress entry dropped; the netstack is IPv4 only");
  if (feature == "egress_ipv4_form")
    return stripEgressEntry(job, field, "egress entry dropped; IPv4 must be a dotted quad the netstack can take");
  if (feature == "egress_requires_external") {
    job.clear_egress();
    return {"egress allowlist dropped; the job's network is not external", true};
  }
  return {};
}

// Applies one round of refusals and returns whether it acted on a job still in the document. lint
// relies on that result: false means another round would meet the same refusals.
bool applyRefusals(migrator::Draft& draft, const std::vector<Refusal>& refusals) {
  workflowpb::Workflow& doc = draft.Workflow;
  std::set<std::string> dropped;
  bool applied = false;
  for (const Refusal& r : refusals) {
    // Suppose "build.linux" was dropped and "build" remains. A later "jobs.build.linux.when" now
    // resolves to "build", but the dropped name has 11 characters against 5, so the refusal is
    // skipped and "build" is left alone.
    JobPath at = jobFromPath(doc, r.Path);
    // The path names the job it names longest, whether still here or dropped.
    if (droppedJob(dropped, r.Path).size() > (at.Found ? at.Job.size() : 0)) continue;
    // No job can be blamed, so there is nothing to strip. The entry is flagged without a site, and
    // applied stays as it was.
    if (!at.Found) {
      draft.Ledger.Flag({kLintSource, r.Feature, r.Path, r.Message + "; the document cannot be proven", ""});
      continue;
    }
    applied = true;
    Stripped s = stripField((*doc.mutable_jobs())[at.Job], r.Feature, at.Rest);
    std::string reason = s.Note;
    // The note for an output says what was dropped but not why, so the validator's message is
    // added to it.
    if (s.Done && r.Feature == "outputs") reason += "; " + r.Message;
    if (!s.Done) {
      reason = "the engine cannot run the job as drafted; job not carried";
      doc.mutable_jobs()->erase(at.Job);
      // Remembered for the rest of the loop, to recognise later refusals about this job, and for
      // the pass over needs below.
      dropped.insert(at.Job);
    }
    draft.Ledger.Flag({kLintSource, r.Feature, r.Path + ": " + r.Message, reason, at.Job});
    // Comes after the flag, so the refusal itself stands ahead of the entries that NotCarried
    // moves over to the flagged list.
    if (!s.Done) draft.Ledger.NotCarried(at.Job, "not carried: the engine cannot run the job as drafted");
  }
  // Edges are pruned once all drops are known, because a job may need one that a later refusal
  // removes. Without this the remaining jobs would name needs that are not in the document.
  if (!dropped.empty()) {
    std::vector<std::string> names;
    for (const auto& [name, job] : doc.jobs()) names.push_back(name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      workflowpb::Job& job = (*doc.mutable_jobs())[name];
      google::protobuf::RepeatedPtrField<std::string> kept;
      for (const std::string& need : job.needs()) {
        if (!dropped.count(need)) {
          *kept.Add() = need;
          continue;
        }
        draft.Ledger.Flag({kLintSource, "needs", need, "the needed job was not carried; edge dropped", name});
      }
      // The kept edges retain their order and replace the old list in one step.
      job.mutable_needs()->Swap(&kept);
    }
  }
  return applied;
}

// Returns the refusals that remain; an empty list means the draft validates. The draft is changed
// in place along the way, so a caller that gets refusals back may hold a draft already partly
// stripped.
Result<std::vector<Refusal>> lint(migrator::Draft& draft) {
  std::vector<Refusal> own = ownRefusals(draft.Workflow);
  if (!own.empty()) return own;
  for (int pass = 0; pass < kLintPasses; ++pass) {
    auto found = workflowlint::Validate(&draft.Workflow);
    if (!found.ok()) return Wrap(found.error(), "validating draft");
    if (found->Refusals.empty()) return std::vector<Refusal>();
    // When no refusal could be tied to a job, the list is handed back at once instead of using up
    // the remaining passes.
    if (!applyRefusals(draft, found->Refusals)) return found->Refusals;
  }
  // The last pass may have changed the draft after its own validation, so the result is checked
  // once more without stripping.
  auto found = workflowlint::Validate(&draft.Workflow);
  if (!found.ok()) return Wrap(found.error(), "validating draft");
  return found->Refusals;
}

// Trims, drops blanks, sorts and removes repeats: {" b", "a", "", "b"} becomes {"a", "b"}. The
// sort is needed because std::unique removes only neighbouring equals.
std::vector<std::string> dedupe(std::vector<std::string> list) {
  std::vector<std::string> out;
  for (std::string& s : list) {
    std::string t = gotext::TrimSpace(s);
    if (!t.empty()) out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string egressProblem(const std::string& entry) {
  if (entry.empty() || entry != gotext::TrimSpace(entry)) return "blank or padded entry";
  if (entry[0] == '*')
    return "the every-name wildcard is a migrator-only observe step and is never written into the file; name the "
           "hosts the log shows";
  if (auto prefix = workflowlint::ParseIPPrefix(entry); prefix && !prefix->addr.is6 && prefix->bits < 24)
    return fmt::format("a /{} range is wider than a repair may add (narrowest is /{}); name the hosts the log shows",
                       prefix->bits, 24);
  return "";
}

std::string jobShell(const workflowpb::Job& job) {
  static const std::vector<std::string> bash = {"bash", "--noprofile", "--norc", "-eo", "pipefail", "-c"};
  for (const auto& step : job.steps()) {
    // Seven words are the six fixed bash words plus the script. One such step is enough to make
    // the job count as bash.
    if (step.cmd_size() != 7) continue;
    if (std::equal(bash.begin(), bash.end(), step.cmd().begin())) return "bash";
  }
  return "sh";
}

// Problems are collected rather than returned one by one, so the submitter sees them together.
// They come back inside a successful result; an error is returned only when validation itself
// cannot run. The input document is const and stays as it was.
Result<Repaired> ApplyRepair(const Context&, const workflowpb::Workflow& doc, const std::string& job,
                             const Repair* repair) {
  Repaired out;
  if (repair == nullptr) {
    out.Problems.push_back("no repair submitted");
    return out;
  }
  static const RE2 stepID("^[A-Za-z0-9_-]{1,64}$");
  std::vector<std::string>& problems = out.Problems;
  if (repair->Job != job)
    problems.push_back(fmt::format("the repair names job {}; only job {} may be edited", gotext::Quote(repair->Job),
                                   gotext::Quote(job)));
  if (!doc.jobs().contains(job)) problems.push_back(fmt::format("job {} is not in the document", gotext::Quote(job)));
  if (repair->Steps.empty()) problems.push_back("a repair must keep at least one step");
  std::map<std::string, size_t> ids;
  for (size_t i = 0; i < repair->Steps.size(); ++i) {
    const RepairStep& s = repair->Steps[i];
    if (gotext::TrimSpace(s.Run).empty()) problems.push_back(fmt::format("steps[{}] has an empty run", i));
    if (!s.Shell.empty() && s.Shell != "sh" && s.Shell != "bash")
      problems.push_back(
          fmt::format("steps[{}] shell {}: steps run under sh or bash on the target", i, gotext::Quote(s.Shell)));
    // Ids are optional, so steps without one take no part in the format and duplicate checks.
    if (s.ID.empty()) continue;
    if (!RE2::FullMatch(s.ID, stepID)) {
      problems.push_back(fmt::format("steps[{}] id {}: a step id is 1-64 letters, digits, '-' or '_'", i,
                                     gotext::Quote(s.ID)));
    } else if (auto seen = ids.find(s.ID); seen != ids.end()) {
      problems.push_back(fmt::format("steps[{}] and steps[{}] share id {}", seen->second, i, gotext::Quote(s.ID)));
    } else {
      // Stored on first sight only. If steps 0, 2 and 5 share an id, both later ones are reported
      // against step 0.
      ids[s.ID] = i;
    }
  }
  for (size_t i = 0; i < repair->Egress.size(); ++i)
    if (std::string p = egressProblem(repair->Egress[i]); !p.empty())
      problems.push_back(fmt::format("egress[{}] {}: {}", i, gotext::Quote(repair->Egress[i]), p));
  // Nothing is edited while problems remain. The map lookup below depends on this, since
  // operator[] would create the job if it were absent.
  if (!problems.empty()) return out;

  workflowpb::Workflow copy = doc;
  workflowpb::Job& target = (*copy.mutable_jobs())[job];
  // Must be read before the steps are cleared; afterwards jobShell would find no bash step and
  // answer "sh".
  std::string current = jobShell(target);
  std::vector<std::string> packages = repair->Packages;
  target.clear_steps();
  for (const RepairStep& s : repair->Steps) {
    std::string shell = s.Shell.empty() ? current : s.Shell;
    // A step run under bash needs the package present, so it is added even if the repair did not
    // list it.
    if (shell == "bash" && std::find(packages.begin(), packages.end(), "bash") == packages.end())
      packages.push_back("bash");
    workflowpb::Step* step = target.add_steps();
    step->set_id(s.ID);
    step->set_name(s.Name);
    for (const std::string& word : shell == "bash" ? BashStep(s.Run) : ShellStep(s.Run)) step->add_cmd(word);
  }
  packages = dedupe(std::move(packages));
  if (!packages.empty()) {
    target.mutable_environment()->clear_packages();
    for (const std::string& p : packages) target.mutable_environment()->add_packages(p);
  } else if (target.has_environment()) {
    // An empty package list means no packages. The environment itself is kept while it still holds
    // variables.
    target.mutable_environment()->clear_packages();
    if (target.environment().variables().empty()) target.clear_environment();
  }
  target.clear_egress();
  for (const std::string& e : dedupe(repair->Egress)) target.add_egress(e);
  auto found = workflowlint::Validate(&copy);
  if (!found.ok()) return Wrap(found.error(), "validating repaired document");
  // The earlier checks cover the repair alone; this one covers the document as a whole, so a
  // refusal about another job also blocks the repair.
  for (const Refusal& r : found->Refusals)
    problems.push_back("the repaired document does not lower: " + r.Path + ": " + r.Message);
  if (!problems.empty()) return out;
  out.Document = std::move(copy);
  return out;
}

const RepairTool kRepairTool = {
    "submit_result",
    "Submit the repaired job.",
    "repair",
    "The repair of one job: its name, and its complete replacement steps, packages and egress allowlist. Only these "
    "three fields change; every other part of the document is fixed.",
    "The shell the script runs under. Omit to keep the shell the job's steps already use.",
};

// Reads leniently: missing or wrongly typed fields become empty, and list items that are not
// strings are skipped. Only a value that is not an object is an error. ApplyRepair then reports
// what matters, such as an empty run.
Result<Repair> RepairFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return NewError("repair: not a JSON object");
  Repair r;
  auto text = [](const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto list = [](const nlohmann::json& o, const char* key) {
    std::vector<std::string> out;
    auto it = o.find(key);
    if (it != o.end() && it->is_array())
      for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
  };
  r.Job = text(j, "job");
  r.Rationale = text(j, "rationale");
  r.Packages = list(j, "packages");
  r.Egress = list(j, "egress");
  if (auto it = j.find("steps"); it != j.end() && it->is_array())
    for (const auto& s : *it)
      if (s.is_object()) r.Steps.push_back({text(s, "id"), text(s, "name"), text(s, "run"), text(s, "shell")});
  return r;
}

nlohmann::json RepairToJSON(const Repair& r) {
  nlohmann::json steps = nlohmann::json::array();
  for (const RepairStep& s : r.Steps) {
    nlohmann::json step;
    if (!s.ID.empty()) step["id"] = s.ID;
    if (!s.Name.empty()) step["name"] = s.Name;
    // Written even when empty, unlike the optional fields around it.
    step["run"] = s.Run;
    if (!s.Shell.empty()) step["shell"] = s.Shell;
    steps.push_back(std::move(step));
  }
  return {{"job", r.Job}, {"steps", steps}, {"packages", r.Packages}, {"egress", r.Egress}, {"rationale", r.Rationale}};
}

}  // namespace zolva::migrator::loop
