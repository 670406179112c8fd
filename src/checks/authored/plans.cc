// Plans and computed foreach references, the plan-time gate rules, and the
// split of the combined workflow into one workflow per check file.
#include <google/protobuf/util/message_differencer.h>

#include "base/gotext.h"
#include "checks/authored/jobname.h"
#include "checks/authored/parser.h"

namespace zolva::authored {
namespace {

// Reads the `plans:` mapping and the foreach values that point into it, splits the combined
// workflow into one per check file, and tests the edges between jobs. parsePlans and
// parsePlanReference share validPlanName, so a reference can name just what a declaration could.
// splitWorkflows copies jobs and plans out of the combined workflow, then has RenameJobs turn the
// combined names into the checks' own, with needs, tree inputs and fold jobs rewritten to match.
// GateEdges works on combined names and returns its violations, leaving the caller to give them a
// position.
bool validPlanName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!(letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

}  // namespace

// A faulty plan is reported and the loop goes on, so one mistake does not hide those in later
// plans. Nullopt means the value was no mapping at all; an empty mapping gives an empty map.
std::optional<std::map<std::string, workflowpb::Plan>> fileParser::parsePlans(const Node* node) {
  auto [pairs, ok] = mapping(node, "plans");
  if (!ok) return std::nullopt;
  std::map<std::string, workflowpb::Plan> plans;
  for (const pair& p : pairs) {
    const std::string& name = p.key;
    if (!validPlanName(name)) {
      errf(p.keyNode, "invalid plan name {}: use letters, digits, underscores, or hyphens, starting with a letter",
           gotext::Quote(name));
      continue;
    }
    auto [keys, good] = mapping(p.val, "plan " + name);
    if (!good) continue;
    workflowpb::Plan plan;
    // Presence is kept apart from the values, so a key that is there but unreadable is not
    // reported as missing too.
    bool hasEnv = false, hasCmd = false;
    for (const pair& k : keys) {
      if (k.key == "environment") {
        hasEnv = true;
        envDecl env = parseEnvironment(k.val);
        workflowpb::Environment* e = plan.mutable_environment();
        for (const auto& pkg : env.packages) e->add_packages(pkg);
        for (const auto& [key, value] : env.variables) (*e->mutable_variables())[key] = value;
        e->set_image(env.image);
        for (const auto& a : env.arch) e->add_arch(a);
        e->set_fips(env.fips);
        for (const auto& s : env.services) *e->add_services() = s;
        if (env.caches)
          errf(k.val, "plan {} names a cache, but a plan never mounts one: name the cache on the checks it plans", name);
      } else if (k.key == "network") {
        plan.set_network(workflowpb::NETWORK_MODE_EXTERNAL);
        auto [egress, policy] = parseNetwork(k.val, "plan " + name);
        plan.clear_egress();
        for (auto& e : egress) plan.add_egress(std::move(e));
        plan.set_egress_policy(policy);
      } else if (k.key == "cmd") {
        hasCmd = true;
        plan.clear_cmd();
        if (auto cmd = parseCmd(k.val, "plan " + name))
          for (auto& a : *cmd) plan.add_cmd(std::move(a));
      } else {
        errf(k.keyNode, "plan {}: unknown key {} (known: environment, network, cmd)", name, gotext::Quote(k.key));
      }
    }
    if (!hasEnv) errf(p.keyNode, "plan {} requires an explicit environment", name);
    if (!hasCmd) errf(p.keyNode, "plan {} requires cmd", name);
    // A plan that lacks a required key is still stored after its error, so its name counts as
    // declared.
    plans[name] = std::move(plan);
  }
  return plans;
}

// Needs a node that resolves to text beginning with `plans.`: the prefix is cut off by length, not
// compared. The rest splits at its first dot, so `plans.unit.linux` gives plan unit with group
// linux, and `plans.unit` gives plan unit with an empty group.
std::optional<workflowpb::Foreach> fileParser::parsePlanReference(const Node* node, const std::string& name) {
  const Node* v = follow(node);
  std::string rest = v->Value.substr(std::string_view("plans.").size());
  size_t dot = rest.find('.');
  std::string plan = rest.substr(0, dot);
  std::string group = dot == std::string::npos ? "" : rest.substr(dot + 1);
  // A trailing dot, as in `plans.unit.`, leaves an empty group, which validPlanName refuses; a
  // further dot falls inside the group and is refused as a character.
  if (v->Tag == "!!str" && validPlanName(plan) && (dot == std::string::npos || validPlanName(group))) {
    workflowpb::Foreach fe;
    fe.set_plan(plan);
    fe.set_group(group);
    return fe;
  }
  errf(node,
       "check {}: computed foreach must reference plans.<name> or plans.<name>.<group> in the same workflow file",
       name);
  return std::nullopt;
}

// The result must depend on the arguments alone: FoldInstances recognises a fold by building this
// job again and comparing the two. A field or step changed here changes what counts as a fold.
workflowpb::Job foldJob(const std::string& name, const std::vector<std::string>& needs, bool advisory) {
  workflowpb::Job job;
  for (const auto& n : needs) job.add_needs(n);
  job.set_advisory(advisory);
  workflowpb::Step* step = job.add_steps();
  step->set_id("fold");
  step->set_name("fold the instance results into the check-level result");
  step->add_cmd("echo");
  step->add_cmd(fmt::format("fold: all {} instances of {} passed", needs.size(), name));
  return job;
}

// Returns the instances a fold job waits for, or nullopt for an ordinary job. For `test`, needs of
// `test/a` and `test/b` pass the prefix test, but the job must also equal what foldJob builds, so
// a handwritten job with the same needs and steps of its own is not taken for a fold.
std::optional<std::vector<std::string>> FoldInstances(const std::string& name, const workflowpb::Job& job) {
  if (job.needs_size() == 0) return std::nullopt;
  std::vector<std::string> needs(job.needs().begin(), job.needs().end());
  for (const auto& n : needs)
    if (!gotext::HasPrefix(n, name + "/")) return std::nullopt;
  if (!google::protobuf::util::MessageDifferencer::Equals(job, foldJob(name, needs, job.advisory())))
    return std::nullopt;
  return needs;
}

// The jobs are moved from the workflow given, not copied, each old entry
// freed as its renamed one comes in, so that a workflow of thousands of
// jobs is held once while they are renamed.
workflowpb::Workflow RenameJobs(workflowpb::Workflow workflow, const std::map<std::string, std::string>& renames) {
  // A name with no entry, or an empty one, stays as it is.
  auto rename = [&](const std::string& n) {
    auto it = renames.find(n);
    return it != renames.end() && !it->second.empty() ? it->second : n;
  };
  google::protobuf::Map<std::string, workflowpb::Job> jobs;
  jobs.swap(*workflow.mutable_jobs());
  for (auto it = jobs.begin(); it != jobs.end(); it = jobs.erase(it)) {
    const std::string& oldName = it->first;
    // Must be asked before the needs change and before the job is moved out, since the test
    // compares against the old name and the old needs.
    bool fold = FoldInstances(oldName, it->second).has_value();
    workflowpb::Job copy = std::move(it->second);
    for (auto& n : *copy.mutable_needs()) n = rename(n);
    for (auto& in : *copy.mutable_inputs()) {
      if (in.source_case() != workflowpb::JobInput::kTree) continue;
      const std::string& tree = in.tree();
      // The last dot parts job from output, because a job name may hold dots itself: `a.b.bin` is
      // output bin of job a.b.
      size_t dot = tree.rfind('.');
      if (dot == std::string::npos) continue;
      in.set_tree(rename(tree.substr(0, dot)) + "." + tree.substr(dot + 1));
    }
    std::string newName = rename(oldName);
    // The fold's command text holds the check's name, so it is built anew; otherwise FoldInstances
    // would not recognise it under the new name.
    if (fold) copy = foldJob(newName, std::vector<std::string>(copy.needs().begin(), copy.needs().end()),
                             copy.advisory());
    (*workflow.mutable_jobs())[newName] = std::move(copy);
  }
  return workflow;  // moved, as a parameter is: a copy would hold every job twice
}

std::map<std::string, workflowpb::Workflow> splitWorkflows(const workflowpb::Workflow& combined,
                                                          const std::vector<docFile>& docs,
                                                          const std::map<std::string, std::string>& checkFiles,
                                                          const std::map<std::string, CheckSource>& checks,
                                                          std::string& reading) {
  std::map<std::string, std::string> stems;
  for (const docFile& d : docs) stems[d.path] = d.stem;
  std::map<std::string, workflowpb::Workflow> out;
  auto workflowFor = [&](const std::string& stem) -> workflowpb::Workflow& {
    auto [it, fresh] = out.try_emplace(stem);
    if (fresh) {
      it->second.set_name(stem);
      it->second.set_resources(combined.resources());
      // Copied only when set, so that an absent value does not turn into a present, empty one.
      if (combined.has_auto_resources()) *it->second.mutable_auto_resources() = combined.auto_resources();
      *it->second.mutable_resource_classes() = combined.resource_classes();
    }
    return it->second;
  };
  for (const auto& [name, job] : combined.jobs()) {
    auto file = checkFiles.find(name);
    if (file == checkFiles.end()) continue;
    reading = file->second;
    (*workflowFor(stems[file->second]).mutable_jobs())[name] = job;
  }
  for (const auto& [key, plan] : combined.plans()) {
    std::string file = key.substr(0, key.find('#'));
    auto stem = stems.find(file);
    // A file that gave no job has no workflow here, so its plans are left out. The others keep
    // their full `path#name` key, the form a job's foreach refers to.
    if (stem == stems.end() || out.count(stem->second) == 0) continue;
    (*out[stem->second].mutable_plans())[key] = plan;
  }
  for (auto& [stem, wf] : out) {
    // The lookup uses the combined job names, so it has to come before the renaming below.
    if (auto file = wf.jobs().empty() ? checkFiles.end() : checkFiles.find(wf.jobs().begin()->first);
        file != checkFiles.end())
      reading = file->second;
    std::map<std::string, std::string> renames;
    for (const auto& [name, job] : wf.jobs()) {
      auto src = checks.find(name);
      if (src != checks.end()) renames[name] = src->second.Name;
    }
    wf = RenameJobs(std::move(wf), renames);
  }
  return out;
}

}  // namespace zolva::authored

namespace zolva::plantime {
namespace {

// Gives the direct producers of a job: its needs, then the jobs its tree inputs come from. Needs
// [a] with inputs `a.bin` and `b.out` give [a, b].
std::vector<std::string> edges(const workflowpb::Job& job) {
  std::vector<std::string> out(job.needs().begin(), job.needs().end());
  for (const auto& in : job.inputs()) {
    if (in.source_case() != workflowpb::JobInput::kTree) continue;
    size_t dot = in.tree().rfind('.');
    if (dot == std::string::npos) continue;
    std::string producer = in.tree().substr(0, dot);
    if (std::find(out.begin(), out.end(), producer) == out.end()) out.push_back(producer);
  }
  return out;
}

// Lower-cased name -> job holding it as its label name.
std::map<std::string, std::string> requestNames(const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  std::map<std::string, int> localCount;
  for (const auto& n : names) {
    // Full names are entered first, so a local name can never take a label that is another job's
    // full name.
    out[gotext::ToLower(n)] = n;
    localCount[gotext::ToLower(jobname::Local(n))]++;
  }
  for (const auto& n : names) {
    if (n.find('/') == std::string::npos) continue;
    std::string local = gotext::ToLower(jobname::Local(n));
    // A local name shared by two jobs would be ambiguous, so neither gets it and both keep their
    // full names.
    if (localCount[local] == 1 && out.count(local) == 0) out[local] = n;
  }
  return out;
}

}  // namespace

std::vector<GateViolation> GateEdges(const workflowpb::Workflow& workflow) {
  std::vector<std::string> names;
  for (const auto& [name, job] : workflow.jobs()) names.push_back(name);
  // Protobuf maps have no fixed iteration order; sorting keeps the violations in the same order
  // from run to run.
  std::sort(names.begin(), names.end());
  std::map<std::string, std::string> request = requestNames(names);
  std::map<std::string, std::string> lowered;
  std::vector<GateViolation> out;
  for (const auto& n : names) {
    const workflowpb::Job& job = workflow.jobs().at(n);
    auto [it, fresh] = lowered.emplace(gotext::ToLower(n), n);
    if (!fresh)
      out.push_back({n, fmt::format("check {} differs from check {} only in case: request labels match check names "
                                    "case-insensitively, so rename one",
                                    n, it->second)});
    std::string local = jobname::Local(n);
    auto owner = request.find(gotext::ToLower(local));
    // The label is the short local name when that leads back to this job, else the full name, so
    // the length test measures what a requester has to write.
    std::string label = owner != request.end() && owner->second == n ? local : n;
    bool requested = job.has_when() && job.when().requested();
    // The prefix `ci/run:` takes 7 of the 50 characters, which leaves 43: a label of 43 passes and
    // one of 44 is refused.
    if (requested && label.size() > 43)
      out.push_back({n, fmt::format("check {} is `when: {{requested: true}}` but its name is {} characters: the "
                                    "request label {}{} must fit GitHub's 50, so a requested check's name is at most {}",
                                    n, label.size(), "ci/run:", label, 43)});
    // Testing direct edges is enough for chains: if a blocking check reaches an advisory one
    // through others, some edge on the way goes from blocking to advisory and is reported there.
    for (const auto& t : edges(job)) {
      auto target = workflow.jobs().find(t);
      if (target == workflow.jobs().end()) continue;
      if (!job.advisory() && target->second.advisory())
        out.push_back({n, fmt::format("check {} is blocking but needs advisory check {}: an advisory failure would "
                                      "skip {}, and a skipped check blocks; make {} advisory too, or {} blocking",
                                      n, t, n, n, t)});
      bool targetRequested = target->second.has_when() && target->second.when().requested();
      if (!requested && targetRequested)
        out.push_back({n, fmt::format("check {} needs check {}, which is `when: {{requested: true}}`: {} would run "
                                      "only when {} is requested; make {} `when: {{requested: true}}` too, or drop "
                                      "the edge",
                                      n, t, n, t, n)});
    }
  }
  return out;
}

}  // namespace zolva::plantime
