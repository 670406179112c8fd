// Cross-file resolution: environments, workflow and check names, the
// qualification of clashing names, each check's environment and source;
// then the lowering of every owned check to a workflow.v1 job with the rules
// that need the whole workflow.
#include <algorithm>
#include <set>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/parse_budget.h"
#include "checks/authored/jobname.h"
#include "checks/authored/parser.h"
#include "checks/workflowlint/github_hosts.h"
#include "checks/workflowlint/network.h"
#include "checks/workflowlint/triggers.h"

namespace zolva::authored {
namespace {

// Turns the parsed files into one combined workflow and fills the result's environments, sources
// and diagnostics. ownChecks settles the names first and returns the checks that have a job, as
// pointers into docs, so docs must not grow or move while they are in use. resolve then lowers in
// two passes, lowerJob for each owned check and lowerInputs after that, because an input may come
// from a check lowered later. GateEdges runs last, on finished edges. Faults are added as
// diagnostics and the work goes on, so one run reports as many as it can.
struct ownedCheck {
  docFile* doc;
  checkDecl* c;
  const envDecl* env;
};

Diagnostic at(const std::string& file, place where, std::string msg) {
  return Diagnostic{file, where.line, where.column, std::move(msg)};
}

// With an empty a, joining would put a slash in front and make `x` the absolute `/x`, so b is
// cleaned alone.
std::string joinSlash(const std::string& a, const std::string& b) {
  if (a.empty()) return gopath::Clean(b);
  return gopath::Clean(a + "/" + b);
}

// Caches are not carried over here; lowerJob sets them on the job itself.
workflowpb::Environment lowerEnvironment(const envDecl& env) {
  workflowpb::Environment e;
  for (const auto& s : env.services) *e.add_services() = s;
  for (const auto& p : env.packages) e.add_packages(p);
  for (const auto& [k, v] : env.variables) (*e.mutable_variables())[k] = v;
  e.set_image(env.image);
  for (const auto& a : env.arch) e.add_arch(a);
  e.set_fips(env.fips);
  return e;
}

// Resolving a check makes records of a size its text does not measure
// ("c: {cmd: go}" is a dozen bytes, which buy some 500 of the read's
// budget): its source, its job, held in the combined workflow and again in
// its file's, and the entries of the maps that hold them, some 3 KiB; and
// each instance of its matrix, held in both jobs, some 800 bytes. Its
// needs, inputs and steps cost less than their own text buys. The read's
// budget is allowed those records as each check's are made, up to 32 MiB
// in all: checks of any number pay for their text, and ten thousands of
// checks of a dozen bytes are refused within 32 MiB beyond their text's
// budget.
class recordsAllowance {
 public:
  // Must run before the check's records are made. A check with 4 instances is allowed 3072 + 4 *
  // 800 = 6272 bytes. Without a matrix, 10922 checks get their full share of the 32 MiB, the next
  // gets the 2048 bytes left, and later ones get nothing.
  void checkMade(const checkDecl& c) {
    ParseBudget* budget = ParseBudget::Current();
    if (budget == nullptr) return;
    const size_t instances = c.foreach ? static_cast<size_t>(c.foreach->entries_size()) : 0;
    const size_t bytes = std::min(left_, kCheck + instances * kInstance);
    left_ -= bytes;
    budget->Allow(bytes);
  }

 private:
  static constexpr size_t kCheck = size_t{3} << 10, kInstance = 800;
  size_t left_ = size_t{32} << 20;
};

// The format text writes its own `*.`, so the first two characters of the wildcard are cut off.
std::string githubHostsHint() {
  return fmt::format("`network: {{egress: [{}]}}` (or `*.{}`)", workflowlint::kGitHubAPIHost,
                     workflowlint::kGitHubAPIWildcard.substr(2));
}

// Steps 1 to 7: environments, names and sources.
std::vector<ownedCheck> ownChecks(std::vector<docFile>& docs, const std::set<std::string>& locked, Result& result,
                                  bool qualifiedChecks, std::string& reading) {
  recordsAllowance allowance;
  Diagnostics& diags = result.Diagnostics;
  std::map<std::string, std::string> envFiles;
  std::map<std::string, const envDecl*> envDecls;
  for (docFile& d : docs) {
    std::string name = d.envName();
    if (name.empty()) continue;
    // The first file to define a name keeps it; a later one is reported and adds nothing to the
    // maps.
    if (auto it = envFiles.find(name); it != envFiles.end()) {
      diags.push_back(at(d.path, nullptr,
                         fmt::format("environment {} is already defined by {}: subtree files extend the set, they may "
                                     "not redefine an environment name",
                                     name, it->second)));
      continue;
    }
    envFiles[name] = d.path;
    // A file without a readable environment still enters its name, with a null declaration, so
    // checks that pick it are not told that it is undefined.
    envDecls[name] = d.env ? &*d.env : nullptr;
    Environment& e = result.Environments[name];
    e.Name = name;
    e.File = d.path;
    e.Locked = locked.count(d.path) > 0;
    if (d.env) {
      e.Packages = d.env->packages;
      e.Image = d.env->image;
      e.Variables = d.env->variables;
      e.Arch = d.env->arch;
      e.FIPS = d.env->fips;
      e.Services = d.env->services;
      e.Caches = d.env->caches;
    }
  }

  for (docFile& d : docs)
    if (!d.checks.empty() && !jobname::ValidLocal(d.stem))
      diags.push_back(at(d.path, nullptr,
                         fmt::format("invalid workflow name {}: use 1-128 ASCII letters, digits, spaces, dots, "
                                     "underscores or hyphens, starting and ending with a letter or digit",
                                     d.stem)));

  std::map<std::string, std::string> workflowFiles;
  for (docFile& d : docs) {
    if (d.kind != docKind::docCheckFile) continue;
    // Workflow names clash without regard to case, so `Build` and `build` are reported as one
    // name.
    std::string key = gotext::ToLower(d.stem);
    if (auto it = workflowFiles.find(key); it != workflowFiles.end())
      diags.push_back(at(d.path, nullptr, fmt::format("workflow {} is already defined by {}", d.stem, it->second)));
    workflowFiles[key] = d.path;
  }

  // Counts the files that hold a name, not the checks: the set makes a repeat within one file
  // count once. If two files both have `lint`, the count is 2 and both checks get qualified; a
  // repeat inside one file is left for the duplicate test further down.
  std::map<std::string, int> counts;
  for (docFile& d : docs) {
    std::set<std::string> names;
    for (const checkDecl& c : d.checks) names.insert(gotext::ToLower(c.name));
    for (const auto& n : names) counts[n]++;
  }

  for (docFile& d : docs) {
    // All renames of a file are gathered before any is applied, because needs and inputs may name
    // a check further down. The map covers this file alone, so a reference to another file's check
    // keeps its text and is reported during lowering.
    std::map<std::string, std::string> renames;
    for (checkDecl& c : d.checks) {
      std::string q = jobname::Qualify(d.stem, c.name);
      // Tested even when the check keeps its short name, so whether a name is accepted does not
      // depend on a clash in another file.
      if (!jobname::Valid(q))
        diags.push_back(at(d.path, nullptr,
                           fmt::format("qualified check name {} must fit the 128-character job-name limit", q)));
      if (c.foreach)
        for (const auto& inst : c.foreach->entries())
          if (std::string qi = q + "/" + inst.name(); !jobname::Valid(qi))
            diags.push_back(at(d.path, nullptr,
                               fmt::format("qualified instance name {} must fit the 128-character job-name limit", qi)));
      if (qualifiedChecks || counts[gotext::ToLower(c.name)] > 1) renames[c.name] = q;
    }
    if (renames.empty()) continue;
    for (checkDecl& c : d.checks) {
      if (auto it = renames.find(c.name); it != renames.end()) c.name = it->second;
      for (auto& n : c.needs)
        if (auto it = renames.find(n); it != renames.end()) n = it->second;
      for (auto& in : c.inputs)
        if (auto it = renames.find(in.fromCheck); it != renames.end()) in.fromCheck = it->second;
    }
  }

  std::vector<ownedCheck> owned;
  for (docFile& d : docs) {
    for (checkDecl& c : d.checks) {
      // Runs on the final names, so what is left to catch is an exact repeat. The first check
      // keeps the name.
      if (auto it = result.checkFiles.find(c.name); it != result.checkFiles.end()) {
        diags.push_back(at(d.path, c.at,
                           fmt::format("check {} is already defined by {}: check names must be unique within a "
                                       "workflow",
                                       c.name, it->second)));
        c.dropped = true;  // no source, no job, no further refusals
        continue;
      }
      reading = d.path;
      allowance.checkMade(c);
      result.checkFiles[c.name] = d.path;
      CheckSource src;
      src.Name = jobname::Local(c.name);
      src.File = d.path;
      src.Workflow = d.stem;
      src.Subtree = d.subtree;
      if (c.foreach && c.foreach->has_plan()) src.Plan = c.foreach->plan();
      src.Description = c.description;
      src.Docs = c.docs;
      // Checks in files of another kind take the file's own environment and cannot choose one. A
      // source is recorded only if this file holds its environment name, not if it lost the name
      // to an earlier file; the check is owned in both cases, so its other faults are still found.
      if (d.kind != docKind::docCheckFile) {
        auto it = envFiles.find(d.envName());
        if (it != envFiles.end() && it->second == d.path) {
          src.Environment = d.envName();
          result.Checks[c.name] = src;
        }
        owned.push_back({&d, &c, d.env ? &*d.env : nullptr});
        continue;
      }
      const envDecl* env = nullptr;
      std::string name;
      place pos;
      // The nearest choice wins: the check's inline mapping, the name it gives, the file's inline
      // mapping, the file's name, and last `default`. pos follows the choice, so an error points
      // at the line that made it.
      if (c.env) {
        env = &*c.env;
        src.Inline = true;
      } else if (!c.envRef.empty()) {
        name = c.envRef;
        pos = c.envAt;
      } else if (d.env) {
        env = &*d.env;
        src.Inline = true;
      } else if (!d.envRef.empty()) {
        name = d.envRef;
        pos = d.envAt;
      } else {
        name = "default";
        pos = c.at;
      }
      if (!src.Inline) {
        if (auto it = envDecls.find(name); it != envDecls.end()) {
          env = it->second;
          src.Environment = name;
        } else if (name == "default") {
          std::string left = ignoredFile(&result.ignored, ".zolvane/ci/env/default.yaml");
          diags.push_back(at(d.path, pos,
                             fmt::format("check {} picks no environment and {}, or give the check or its file an "
                                         "`environment:` (a name from .zolvane/ci/env/, or an inline mapping)",
                                         c.name,
                                         left.empty() ? ".zolvane/ci/env/default.yaml does not exist: add that file"
                                                      : left)));
        } else {
          // Text returned by ignoredFile takes the place of the plain hint about the expected
          // file.
          std::string file = ".zolvane/ci/env/" + name + ".yaml", left = ignoredFile(&result.ignored, file);
          diags.push_back(at(d.path, pos,
                             fmt::format("check {}: environment {} is not defined — {}", c.name, name,
                                         left.empty() ? "expected " + file : left)));
        }
      }
      result.Checks[c.name] = src;
      // A check whose environment was not found is owned too, with a null env, so lowering must
      // test env before using it.
      owned.push_back({&d, &c, env});
    }
  }
  return owned;
}

// Plans are keyed by path and name in the combined workflow, so plan `unit` becomes `path#unit`
// here, as in resolve. Changes the declaration in place and must run once per check: a second call
// would prefix the path or subtree again.
void scopeForeach(const docFile& d, workflowpb::Foreach& fe) {
  if (fe.has_plan()) {
    fe.set_plan(d.path + "#" + fe.plan());
    return;
  }
  if (d.subtree.empty()) return;
  for (auto& inst : *fe.mutable_entries())
    if (!inst.workdir().empty()) inst.set_workdir(joinSlash(d.subtree, inst.workdir()));
}

bool onlyGobuild(const workflowpb::Caches& caches) {
  return caches.directories_size() == 0 && caches.builtins_size() == 1 && caches.builtins(0) == "gobuild";
}

// What a check's job now holds goes from its declaration, so that the
// configuration's checks are held once, not twice, while they are lowered.
void dropLowered(checkDecl& c) {
  // Swapping with an empty vector gives the memory back, where clear would keep the capacity. The
  // name, position and inputs stay, because lowerInputs and the gate diagnostics still read them.
  std::vector<workflowpb::Step>().swap(c.steps);
  std::vector<std::string>().swap(c.needs);
  std::vector<std::string>().swap(c.egress);
  std::vector<workflowpb::Trigger>().swap(c.triggers);
  std::vector<shellUse>().swap(c.shells);
  c.foreach.reset();
  c.when.reset();
  c.timeout.reset();
  c.autoResources.reset();
  c.variables.clear();
  c.bindings.clear();
  c.outputs.clear();
}

// Builds the job from the declaration first and applies the rules after, since several of them
// read the job: the host tests its egress, the trigger test its triggers, the root rule its
// caches. A broken rule adds a diagnostic but the job is still returned. The declaration is
// emptied at the end, so this can run once per check.
workflowpb::Job lowerJob(Result& result, const ownedCheck& o) {
  Diagnostics& diags = result.Diagnostics;
  const docFile& d = *o.doc;
  checkDecl& c = *o.c;
  const std::string& path = d.path;
  workflowpb::Job job;
  for (const auto& n : c.needs) job.add_needs(n);
  if (o.env) *job.mutable_environment() = lowerEnvironment(*o.env);
  std::string wd = d.subtree;
  if (!c.workdir.empty()) wd = joinSlash(d.subtree, c.workdir);
  job.set_working_directory(wd);
  for (const auto& s : c.steps) *job.add_steps() = s;
  if (c.foreach) {
    scopeForeach(d, *c.foreach);
    *job.mutable_foreach() = *c.foreach;
  }
  for (const auto& [k, v] : c.variables) (*job.mutable_variables())[k] = v;
  if (c.timeout) *job.mutable_timeout() = *c.timeout;
  job.set_trigger(c.trigger);
  for (auto t : c.triggers) job.add_triggers(t);
  if (c.hasNetwork) {
    job.set_network(workflowpb::NETWORK_MODE_EXTERNAL);
    for (const auto& e : c.egress) job.add_egress(e);
    job.set_egress_policy(c.egressPolicy);
  }
  if (c.when) *job.mutable_when() = *c.when;
  job.set_parallelism(c.parallelism);
  job.set_identity(c.identity);
  job.set_user(c.user);
  job.set_github_token(c.githubToken);
  job.set_advisory(c.advisory);
  for (const auto& [k, b] : c.bindings) (*job.mutable_bindings())[k] = b;
  job.set_nested_virt(c.nestedVirt);

  // GitHub token: its egress must name the API host.
  if (c.githubToken == workflowpb::GITHUB_TOKEN_ACCESS_READ &&
      !(c.hasNetwork && workflowlint::EgressReachesGitHubAPI(job.egress())))
    diags.push_back(at(path, c.githubTokenAt,
                       fmt::format("check {}: `github-token:` needs {}; `*` and address ranges do not name the host "
                                   "the token is for",
                                   c.name, githubHostsHint())));
  // A github identity carries its own token, minted for a pull request.
  if (auto id = result.Identities.find(c.identity);
      !c.identity.empty() && id != result.Identities.end() && id->second.GitHub) {
    if (c.githubToken == workflowpb::GITHUB_TOKEN_ACCESS_READ) {
      diags.push_back(at(path, c.identityAt,
                         fmt::format("check {}: identity {} is a github identity, which already includes contents and "
                                     "metadata read; drop `github-token: read`",
                                     c.name, c.identity)));
    } else {
      // Reached without `github-token: read`; with it, the token rule above has already tested the
      // same hosts.
      if (!(c.hasNetwork && workflowlint::EgressReachesGitHubAPI(job.egress())))
        diags.push_back(at(path, c.identityAt,
                           fmt::format("check {}: github identity {} needs {}; `*` and address ranges do not name the "
                                       "host the token is for",
                                       c.name, c.identity, githubHostsHint())));
      if (workflowlint::SupportsTrigger(&job, workflowpb::TRIGGER_POSTSUBMIT))
        diags.push_back(at(path, c.identityAt,
                           fmt::format("check {}: github identity {} is presubmit-only — the token is minted for a "
                                       "pull request, and a postsubmit run has none",
                                       c.name, c.identity)));
    }
  }

  // The source may be absent, when the file lost its environment name to another.
  if (auto src = result.Checks.find(c.name); src != result.Checks.end()) {
    src->second.Resources = c.explicitResources;
    src->second.AttachShell = c.attachShell;
  }
  if (!c.resourceName.empty()) {
    job.set_resources(c.resourceName);
    if (c.autoResources) *job.mutable_auto_resources() = *c.autoResources;
  } else if (!d.gate()) {
    // A check's own resources replace the file's as a whole, automatic ones included. Checks of
    // the gate file get none here, because resolve sets the gate's resources on the workflow.
    job.set_resources(d.resources);
    if (d.autoResources) *job.mutable_auto_resources() = *d.autoResources;
  }

  // With an image set, the package list is not consulted for shells.
  if (o.env && o.env->image.empty()) {
    for (const shellUse& s : c.shells) {
      if (std::find(o.env->packages.begin(), o.env->packages.end(), s.pkg) != o.env->packages.end()) continue;
      diags.push_back(at(path, s.at,
                         fmt::format("check {}: shell {} is not in its environment's packages — `shell:` names a "
                                     "package the environment installs; add it there",
                                     c.name, s.pkg)));
    }
  }

  if (o.env && o.env->caches) {
    if (auto src = result.Checks.find(c.name); src != result.Checks.end()) src->second.Caches = o.env->caches;
    *job.mutable_caches() = o.env->caches->Proto();
    if (!c.steps.empty()) {
      // An empty user counts as root. Root may mount gobuild alone, `build` may mount whatever the
      // environment names, and another user is refused. A check without steps skips these rules.
      if (c.user.empty() || c.user == "root") {
        if (!onlyGobuild(job.caches()))
          diags.push_back(at(path, c.at,
                             fmt::format("check {} mounts caches other than gobuild but its steps run as root: a check "
                                         "running as root may name only `gobuild: {{}}`, or set `user: build`",
                                         c.name)));
      } else if (c.user != "build") {
        diags.push_back(at(path, c.at,
                           fmt::format("check {} mounts a cache but its steps run as {}: a check that names a cache "
                                       "must set `user: build`, or run as root and name only `gobuild: {{}}`",
                                       c.name, c.user)));
      }
    }
    const Caches* caches = &*o.env->caches;
    for (const std::string& v : checkCacheVars(caches, c.variables, c.bindings))
      diags.push_back(at(path, c.at,
                         fmt::format("check {} sets {}, which a cache its environment names owns: drop it from vars, "
                                     "the platform sets it",
                                     c.name, v)));
    // Instances bring variables and bindings of their own, so testing the check's is not enough.
    if (c.foreach) {
      for (const auto& inst : c.foreach->entries()) {
        std::map<std::string, std::string> vars(inst.vars().begin(), inst.vars().end());
        std::map<std::string, workflowpb::Binding> bindings(inst.bindings().begin(), inst.bindings().end());
        for (const std::string& v : checkCacheVars(caches, vars, bindings))
          diags.push_back(at(path, c.at,
                             fmt::format("check {} instance {} sets {}, which a cache its environment names owns: drop "
                                         "it from vars, the platform sets it",
                                         c.name, inst.name(), v)));
      }
    }
  }

  // checkFiles is complete by now, so a need may name a check declared later. One from another
  // file and one that does not exist get different messages.
  for (const auto& n : c.needs) {
    auto it = result.checkFiles.find(n);
    if (it != result.checkFiles.end() && it->second == path) continue;
    std::string msg = it != result.checkFiles.end()
                          ? fmt::format("check {} needs {}, which {} defines: needs may not cross workflow files",
                                        c.name, n, it->second)
                          : fmt::format("check {} needs {}, which no file defines", c.name, n);
    diags.push_back(at(path, c.needsAt, std::move(msg)));
  }
  for (const auto& [k, out] : c.outputs) (*job.mutable_outputs())[k] = out;
  // Has to stay last, as the rules above still read the steps, needs, shells and foreach.
  dropLowered(c);
  return job;
}

// Needs the jobs of all owned checks in wf, as it looks up the producer there and reads its
// declared outputs. A faulty input is reported and left out, and the rest are still added.
void lowerInputs(Result& result, workflowpb::Workflow& wf, const ownedCheck& o) {
  checkDecl& c = *o.c;
  const std::string& path = o.doc->path;
  workflowpb::Job& job = (*wf.mutable_jobs())[c.name];
  for (const inputDecl& in : c.inputs) {
    workflowpb::JobInput ji;
    ji.set_path(in.path);
    if (in.git) {
      *ji.mutable_git() = *in.git;
      *job.add_inputs() = std::move(ji);
      continue;
    }
    const std::string& F = in.fromCheck;
    auto producer = wf.jobs().find(F);
    auto file = result.checkFiles.find(F);
    std::string msg;
    // The first fault found gives the message. The self test comes before the output test, so a
    // check reading from itself is told that, whether or not it declares the output.
    if (producer == wf.jobs().end()) {
      msg = fmt::format("check {}: input from check {}, which no file defines", c.name, F);
    } else if (file != result.checkFiles.end() && file->second != path) {
      msg = fmt::format("check {}: input from check {}, which {} defines: from: may not cross workflow files", c.name, F,
                        file->second);
    } else if (F == c.name) {
      msg = fmt::format("check {}: input from the check itself — a from: edge implies needs:, and a check cannot need "
                        "itself",
                        c.name);
    } else if (producer->second.outputs().count(in.fromOutput) == 0) {
      msg = fmt::format("check {}: input from check {} output {}, which that check does not declare", c.name, F,
                        in.fromOutput);
    }
    if (!msg.empty()) {
      result.Diagnostics.push_back(at(path, in.at, std::move(msg)));
      continue;
    }
    // Output bin of check build is written `build.bin`. RenameJobs and GateEdges split this at the
    // last dot, so the check name may hold dots but the output name must not.
    ji.set_tree(F + "." + in.fromOutput);
    // Taking a tree from a check implies waiting for it; the search avoids a second entry when the
    // author wrote the need as well.
    if (std::find(job.needs().begin(), job.needs().end(), F) == job.needs().end()) job.add_needs(F);
    *job.add_inputs() = std::move(ji);
  }
  std::vector<inputDecl>().swap(c.inputs);
}

}  // namespace

void resolve(std::vector<docFile>& docs, const std::set<std::string>& locked, Result& result, bool qualifiedChecks,
             std::string& reading) {
  std::vector<ownedCheck> owned = ownChecks(docs, locked, result, qualifiedChecks, reading);
  const docFile* gateDoc = nullptr;
  for (const docFile& d : docs)
    if (d.gate()) gateDoc = &d;

  workflowpb::Workflow wf;
  for (docFile& d : docs) {
    for (auto& [name, plan] : d.plans) {
      // Set before both copies are made, so the combined workflow and result.Plans agree on the
      // directory.
      plan.set_working_directory(d.subtree);
      (*wf.mutable_plans())[d.path + "#" + name] = plan;
    }
    if (!d.plans.empty()) result.Plans[d.path] = d.plans;
  }
  // Stays off unless a gate file gives a mode.
  result.RequestedChecksAgent = "off";
  if (gateDoc != nullptr) {
    wf.set_resources(gateDoc->resources);
    if (gateDoc->autoResources) *wf.mutable_auto_resources() = *gateDoc->autoResources;
    if (!gateDoc->agentMode.empty()) result.RequestedChecksAgent = gateDoc->agentMode;
  }
  for (const ownedCheck& o : owned) {
    reading = o.doc->path;
    (*wf.mutable_jobs())[o.c->name] = lowerJob(result, o);
  }
  // A separate pass, so that every producer's outputs are in wf whatever the order of files and
  // checks.
  for (const ownedCheck& o : owned) {
    reading = o.doc->path;
    lowerInputs(result, wf, o);
  }

  std::map<std::string, const ownedCheck*> byName;
  for (const ownedCheck& o : owned) byName[o.c->name] = &o;
  // Comes after lowerInputs, which adds the needs and tree inputs that these rules walk.
  for (const auto& v : plantime::GateEdges(wf)) {
    auto it = byName.find(v.Check);
    // A violation for a job without an owned check has no file to point at, but is kept.
    if (it == byName.end()) result.Diagnostics.push_back(Diagnostic{"", 0, 0, v.Msg});
    else result.Diagnostics.push_back(at(it->second->doc->path, it->second->c->at, v.Msg));
  }
  result.Workflow = std::move(wf);
}

}  // namespace zolva::authored
