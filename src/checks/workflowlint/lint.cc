/*
 * Runs every rule group over one workflow and records the findings through a single Linter.
 * Validate and ValidateEach share lintWorkflow and differ in where refusals go: into the returned
 * Result, or straight to the caller's function. Rules for the whole document come first, then each
 * job in name order, then the graph of needs. A refusal does not stop the run, though a workflow
 * without jobs ends it early. The order of the calls is the order of the findings, so moving a
 * call changes what callers see.
 */
#include "checks/workflowlint/lint.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strong_components.h"
#include "checks/workflowlint/linter.h"
#include "checks/workflowlint/resources.h"
#include "checks/workflowlint/workspace_path.h"

namespace zolva::workflowlint {

namespace {

using gotext::Quote;

// Compares ranges instead of calling isalnum, so the locale plays no part and no byte of a
// multi-byte rune matches.
bool asciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The three fields are judged apart, so one environment can give up to three refusals.
void lintEnvironment(Linter& l, const std::string& p, const workflowpb::Environment& env) {
  if (!env.image().empty()) {
    l.refuse(p + ".environment.image", "environment_image",
             fmt::format("environment image {} is not supported by the microvm executor "
                         "(packages tier only)",
                         Quote(env.image())));
  }
  if (!env.arch().empty()) {
    const std::vector<std::string> arch(env.arch().begin(), env.arch().end());
    l.refuse(p + ".environment.arch", "environment_arch",
             fmt::format("environment arch {} is not supported by the microvm executor "
                         "(select architecture through resources)",
                         gotext::FormatList(arch)));
  }
  if (env.fips()) {
    l.refuse(p + ".environment.fips", "environment_fips",
             "environment fips is not supported by the microvm executor");
  }
}

// An unset trigger counts as one the executor can run.
bool executorRunsTrigger(int trigger) {
  return trigger == workflowpb::TRIGGER_UNSPECIFIED || trigger == workflowpb::TRIGGER_PRESUBMIT;
}

void lintTriggers(Linter& l, const std::string& p, const workflowpb::Job& job) {
  const auto* desc = workflowpb::Trigger_descriptor();
  if (!executorRunsTrigger(job.trigger())) {
    l.refuse(p + ".trigger", "trigger",
             fmt::format("trigger {} is not supported by the microvm executor",
                         enumText(desc, job.trigger())));
  }
  // Gives one refusal for each unsupported element, all at the same path without an index. Two
  // such triggers make two refusals that differ only in the message.
  for (int t : job.triggers()) {
    if (executorRunsTrigger(t)) continue;
    l.refuse(p + ".triggers", "trigger",
             fmt::format("trigger {} must be selected by the planner before execution",
                         enumText(desc, t)));
  }
}

void lintSteps(Linter& l, const std::string& p, const workflowpb::Job& job) {
  if (job.steps().empty()) {
    l.refuse(p + ".steps", "no_steps", "job has no steps");
    return;
  }
  for (int i = 0; i < job.steps_size(); ++i) {
    const auto& cmd = job.steps(i).cmd();
    const std::string s = fmt::format("{}.steps[{}].cmd", p, i);
    // cmd.empty() is tested first because cmd[0] may not be read on an empty list. A program name
    // of spaces alone counts as empty too.
    if (cmd.empty() || gotext::TrimSpace(cmd[0]).empty()) {
      l.refuse(s, "empty_step", "step has an empty cmd; cmd[0] is the program to exec");
    }
    // Runs even after an empty_step refusal, so the other arguments are still searched for
    // interpolation.
    for (int j = 0; j < cmd.size(); ++j) {
      lintInterpolation(l, fmt::format("{}[{}]", s, j), cmd[j]);
    }
  }
}

void lintWorkingDirectory(Linter& l, const std::string& p, const std::string& dir) {
  if (dir.empty()) return;
  const std::string path = p + ".workingDirectory";
  lintInterpolation(l, path, dir);
  if (resolvesToWorkspaceRoot(dir) || escapesWorkspace(dir)) {
    l.refuse(path, "workdir_escape",
             fmt::format("working directory {} escapes the workspace", Quote(dir)));
  }
}

// A bad name does not end the checks on the job: its fields are judged all the same, under a path
// that holds the name as written.
void lintJob(Linter& l, const std::string& name, const workflowpb::Job& job) {
  const std::string j = "jobs." + name;
  if (!ValidJobName(name)) {
    l.refuse(j, "job_name",
             fmt::format("job name {} does not fit the job-name grammar", Quote(name)));
  }
  lintJobFields(l, j, job, !l.jobsUntriggered);
}

// The cycle of component `c` met from its job `first`, closing on the job
// it came round to: within a component every job needs another of it, so
// following such needs comes back round. `onWalk` notes each job's place
// on the walk, for every component's in turn.
std::vector<size_t> cycleFrom(size_t first, size_t c, const std::vector<size_t>& component,
                              const std::vector<std::vector<size_t>>& needed, std::vector<size_t>& onWalk) {
  // Follows, from each job, the first need inside the component. The jobs are finite in number, so
  // the walk must meet one it has already noted.
  std::vector<size_t> walk;
  for (size_t at = first;;) {
    onWalk[at] = walk.size();
    walk.push_back(at);
    auto need = std::find_if(needed[at].begin(), needed[at].end(), [&](size_t n) { return component[n] == c; });
    if (need == needed[at].end()) return {};  // a job alone, needing no job of its own
    // The walk may enter the cycle part-way, so the jobs before the meeting point are cut. With a
    // needs b, b needs c, c needs a and b in that order, the walk goes a, b, c and back to a. If c
    // lists b first, onWalk[b] is 1, a is dropped and the result is b, c, b. A job that needs
    // itself gives a, a.
    if (onWalk[*need] != SIZE_MAX) {
      walk.erase(walk.begin(), walk.begin() + static_cast<std::ptrdiff_t>(onWalk[*need]));
      walk.push_back(*need);
      return walk;
    }
    at = *need;
  }
}

// Each cycle of the needs named by its jobs, one for each component that
// holds one, from its first job by name.
void refuseCycles(Linter& l, const std::vector<const std::string*>& names,
                  const std::vector<std::vector<size_t>>& needed, const std::vector<size_t>& inDegree) {
  const std::vector<size_t> component = StrongComponents(needed);
  std::vector<bool> named(names.size(), false);  // by component
  // One array can serve all the walks without being reset: a walk stays inside its component, and
  // each component is walked at most once.
  std::vector<size_t> onWalk(names.size(), SIZE_MAX);
  for (size_t first = 0; first < names.size(); ++first) {
    // Kahn's algorithm took every job on no cycle nor after one.
    const size_t c = component[first];
    if (inDegree[first] == 0 || named[c]) continue;
    named[c] = true;
    std::vector<std::string> cycle;
    for (size_t job : cycleFrom(first, c, component, needed, onWalk)) cycle.push_back(Quote(*names[job]));
    // Empty for a job that only waits behind a cycle. With a needs b, b needs c and c needs b, a
    // is never taken but forms a component of its own; the refusal comes from b and c.
    if (!cycle.empty())
      l.refuse("jobs", "cyclic_needs", "workflow needs graph has a cycle: " + gotext::Join(cycle, " needs "));
  }
}

// Kahn's algorithm over the needs edges; a missing need is refused and adds
// no edge, so only real cycles leave jobs untaken.
void lintNeeds(Linter& l, const std::vector<const std::string*>& names,
               const google::protobuf::Map<std::string, workflowpb::Job>& jobs) {
  // The keys are views of the names held by the jobs map, which outlives this index.
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) index.emplace(*names[i], i);

  std::vector<size_t> inDegree(names.size(), 0);
  std::vector<std::vector<size_t>> dependents(names.size()), needed(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& needs = jobs.at(*names[i]).needs();
    for (int k = 0; k < needs.size(); ++k) {
      auto it = index.find(needs[k]);
      if (it == index.end()) {
        l.refuse(fmt::format("jobs.{}.needs[{}]", *names[i], k), "unknown_need",
                 fmt::format("job {} needs {}, which does not exist", Quote(*names[i]),
                             Quote(needs[k])));
        continue;
      }
      // A need listed twice adds two to the count and two entries to dependents, so the count
      // still comes down to zero once that need is taken.
      ++inDegree[i];
      dependents[it->second].push_back(i);
      needed[i].push_back(it->second);
    }
  }
  std::deque<size_t> queue;
  for (size_t i = 0; i < names.size(); ++i) {
    if (inDegree[i] == 0) queue.push_back(i);
  }
  size_t taken = 0;
  while (!queue.empty()) {
    const size_t next = queue.front();
    queue.pop_front();
    ++taken;
    // Taking a job settles one need of each dependent, and a dependent joins the queue when its
    // last need is settled.
    for (size_t d : dependents[next]) {
      if (--inDegree[d] == 0) queue.push_back(d);
    }
  }
  // The search for components runs only when some job was left over, so a graph without cycles
  // never pays for it.
  if (taken != names.size()) refuseCycles(l, names, needed, inDegree);
}

}  // namespace

std::string Refusal::Text() const { return Path + ": " + Message; }

// Copies the refusal into the shared node, so the error can outlive this object.
Error Refusal::AsError() const { return Error(std::make_shared<RefusalError>(*this)); }

// Empty is accepted before user[0] is read; a job that sets no user passes this way.
bool ValidUser(std::string_view user) {
  if (user.empty()) return true;
  if (user.size() > 32) return false;
  const char first = user[0];
  if (!((first >= 'a' && first <= 'z') || first == '_')) return false;
  return std::all_of(user.begin() + 1, user.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool ValidJobName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  // Both ends must be letters or digits, which for a one-byte name test the same byte.
  // "build/linux x64" fits, "-build" and "build " do not.
  if (!asciiAlnum(name.front()) || !asciiAlnum(name.back())) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return asciiAlnum(c) || c == ' ' || c == '.' || c == '_' || c == '/' || c == '-';
  });
}

void lintInterpolation(Linter& l, const std::string& path, std::string_view text) {
  // The opening mark alone is enough, closed or not, and a text with both marks still gives one
  // refusal.
  if (text.find("${{") != std::string_view::npos || text.find("$(iter.") != std::string_view::npos) {
    l.refuse(path, "interpolation", "${{ }} interpolation is not part of the workflow contract");
  }
}

// Where a message may be absent, a pointer carries that: the protobuf accessor returns a default
// instance for an unset field, so only null tells the rule that the field was not set.
void lintJobFields(Linter& l, const std::string& p, const workflowpb::Job& job, bool triggers) {
  if (job.has_environment()) lintEnvironment(l, p, job.environment());
  if (triggers) lintTriggers(l, p, job);
  lintResourceClass(l, p + ".resources", job.resources(),
                    job.has_auto_resources() ? &job.auto_resources() : nullptr);
  lintTimeout(l, p + ".timeout", job.has_timeout() ? &job.timeout() : nullptr);
  if (!ValidUser(job.user())) {
    l.refuse(p + ".user", "user",
             fmt::format("user {} is not a portable user name", Quote(job.user())));
  }
  lintOutputs(l, p, job);
  lintSteps(l, p, job);
  lintNetwork(l, p, job);
  lintGitHubToken(l, p, job);
  lintWorkingDirectory(l, p, job.working_directory());
  lintInputs(l, p, job);
}

namespace {

void lintWorkflow(Linter& l, const workflowpb::Workflow& w) {
  // The check of the classes returns one error at most, so it adds a single refusal, and the run
  // goes on to the jobs.
  if (Status st = ValidateResourceClasses(&w.resource_classes()); !st.ok()) {
    l.refuse("resourceClasses", "resources", st.error().Message());
  }
  lintPlans(l, w);
  lintResourceClass(l, "resources", w.resources(),
                    w.has_auto_resources() ? &w.auto_resources() : nullptr);

  if (w.jobs().empty()) {
    l.refuse("jobs", "no_jobs", "workflow has no jobs");
    return;
  }
  // A protobuf map has no fixed iteration order, so the names are sorted to give the same findings
  // in the same order each time. The pointers refer to keys in the map and hold as long as it is
  // not changed.
  std::vector<const std::string*> names;
  names.reserve(w.jobs().size());
  for (const auto& [name, job] : w.jobs()) names.push_back(&name);
  std::sort(names.begin(), names.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });

  for (const std::string* name : names) {
    const workflowpb::Job& job = w.jobs().at(*name);
    lintSelection(l, "jobs." + *name, job, w.plans());
    lintJob(l, *name, job);
    lintTreeInputs(l, *name, job, w.jobs());
  }
  // Comes last and once, since a need can point to any job in the document.
  lintNeeds(l, names, w.jobs());
}

}  // namespace

// An error means that there was no document to judge; what is wrong inside a document comes back
// as refusals in an ok result.
zolva::Result<Result> Validate(const workflowpb::Workflow* workflow) {
  if (workflow == nullptr) return NewError("workflow is nil");
  Linter l(&workflow->resource_classes());
  lintWorkflow(l, *workflow);
  return l.take();
}

Status ValidateEach(const workflowpb::Workflow* workflow, const std::function<void(Refusal)>& refusal,
                    ValidateOptions options) {
  if (workflow == nullptr) return NewError("workflow is nil");
  Linter l(&workflow->resource_classes(), &refusal);
  l.jobsUntriggered = options.JobsUntriggered;
  lintWorkflow(l, *workflow);
  // OK says only that the run finished. A caller learns of refusals solely through its function,
  // so it must note the calls itself.
  return OkStatus();
}

}  // namespace zolva::workflowlint
