/*
 * Reports jobs whose own trigger fields are malformed, and jobs that run on a requested trigger
 * class while a dependency is undefined or does not run on it. ValidateTriggerGraph visits the
 * jobs in name order and passes each to checkJob, which appends to one shared list of findings.
 * SupportsTrigger decides both whether a job is examined for a class and whether its dependency
 * covers that class, so the same defaults apply to both sides.
 */
#include "checks/workflowlint/triggers.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "checks/workflowlint/linter.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::workflowlint {

namespace {

using gotext::Quote;
using workflowpb::Job;
using workflowpb::Trigger;

std::string triggerName(int t) {
  if (t == workflowpb::TRIGGER_UNSPECIFIED || t == workflowpb::TRIGGER_PRESUBMIT) return "presubmit";
  if (t == workflowpb::TRIGGER_POSTSUBMIT) return "postsubmit";
  return enumText(workflowpb::Trigger_descriptor(), t);
}

// needs, then the producers of tree inputs, sorted and without repeats.
std::vector<std::string> dependencies(const Job& job) {
  std::vector<std::string> deps(job.needs().begin(), job.needs().end());
  for (const auto& in : job.inputs()) {
    if (in.source_case() != workflowpb::JobInput::kTree) continue;
    // Cut at the last dot: "lib.gen.out" yields the job "lib.gen". A tree without a dot names no
    // producer and adds nothing.
    if (size_t dot = in.tree().rfind('.'); dot != std::string::npos) {
      deps.push_back(in.tree().substr(0, dot));
    }
  }
  // unique drops only adjacent repeats, so the sort comes first; a job listed in needs and also
  // mounted as a tree is then reported once per class.
  std::sort(deps.begin(), deps.end());
  deps.erase(std::unique(deps.begin(), deps.end()), deps.end());
  return deps;
}

void checkJob(const std::string& w, const std::string& n, const Job& job,
              const google::protobuf::Map<std::string, Job>& jobs,
              const std::vector<Trigger>& requested, std::vector<Error>& found) {
  const auto prefix = [&] { return fmt::format("workflow {} check {}", Quote(w), Quote(n)); };
  if (job.trigger() != workflowpb::TRIGGER_UNSPECIFIED && !job.triggers().empty()) {
    found.push_back(Errorf("{}: trigger and triggers are mutually exclusive", prefix()));
  }
  const auto& list = job.triggers();
  if (std::find(list.begin(), list.end(), workflowpb::TRIGGER_UNSPECIFIED) != list.end()) {
    found.push_back(Errorf("{}: unspecified trigger in triggers", prefix()));
  }
  // The single field joins the listed values so that one loop range-checks both.
  std::vector<int> values(list.begin(), list.end());
  values.push_back(job.trigger());
  for (int t : values) {
    if (t < 0 || t > 2) found.push_back(Errorf("{}: unsupported trigger {}", prefix(), t));
  }
  for (Trigger r : requested) {
    // A job that does not run on this class needs nothing from its dependencies there.
    if (!SupportsTrigger(&job, r)) continue;
    for (const std::string& d : dependencies(job)) {
      auto it = jobs.find(d);
      if (it == jobs.end()) {
        found.push_back(Errorf("{} dependency {} is not defined", prefix(), Quote(d)));
      } else if (!SupportsTrigger(&it->second, r)) {
        found.push_back(Errorf("{} dependency {} does not support trigger {}", prefix(), Quote(d),
                               triggerName(r)));
      }
    }
  }
}

}  // namespace

bool SupportsTrigger(const Job* job, Trigger trigger) {
  const Job& j = job ? *job : Job::default_instance();
  const int wanted = trigger == workflowpb::TRIGGER_UNSPECIFIED ? workflowpb::TRIGGER_PRESUBMIT
                                                                : static_cast<int>(trigger);
  // A non-empty list replaces the single field: with triggers holding only postsubmit, a trigger
  // of presubmit is not consulted.
  if (!j.triggers().empty()) {
    return std::find(j.triggers().begin(), j.triggers().end(), wanted) != j.triggers().end();
  }
  const int own = j.trigger() == workflowpb::TRIGGER_UNSPECIFIED ? workflowpb::TRIGGER_PRESUBMIT
                                                                  : j.trigger();
  return own == wanted;
}

Error ValidateTriggerGraph(const workflowpb::Workflow* workflow, const std::vector<Trigger>& requested) {
  if (workflow == nullptr) return Error();
  std::vector<const std::string*> names;
  names.reserve(workflow->jobs().size());
  // Protobuf map iteration order is not defined, so sorted key pointers give the findings a stable
  // order.
  for (const auto& [name, job] : workflow->jobs()) names.push_back(&name);
  std::sort(names.begin(), names.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  std::vector<Error> found;
  for (const std::string* name : names) {
    checkJob(workflow->name(), *name, workflow->jobs().at(*name), workflow->jobs(), requested, found);
  }
  if (found.empty()) return Error();
  return Join(std::move(found));
}

}  // namespace zolva::workflowlint
