/*
 * Lints what decides whether and how often a job runs: its when gate, its foreach instances and
 * the plans a foreach can refer to. lintPlans checks each plan by recasting it as a job and
 * running the shared job checks on it. lintSelection checks the job's own gate first, then either
 * the plan reference or the literal entries, each of which goes through lintEntry. Problems are
 * recorded as refusals on the Linter, and checking mostly goes on after one, so a single pass can
 * report several.
 */
#include "checks/workflowlint/selection.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/gopath.h"
#include "checks/workflowlint/linter.h"
#include "checks/workflowlint/network.h"
#include "checks/workflowlint/workspace_path.h"

namespace zolva::workflowlint {

namespace {

using gotext::Quote;
using workflowpb::Foreach;
using workflowpb::Plan;
using workflowpb::When;

// The limit protobuf documents for the seconds of a Duration, applied below in both signs.
constexpr int64_t kMaxDurationSeconds = 315'576'000'000;

template <class Map>
std::vector<const std::string*> sortedKeys(const Map& m) {
  std::vector<const std::string*> keys;
  keys.reserve(m.size());
  for (const auto& [key, value] : m) keys.push_back(&key);
  std::sort(keys.begin(), keys.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  return keys;
}

// The scope must already be in cleaned form: "a//b" cleans to "a/b", differs from its input and is
// refused. That leaves one spelling per directory in plan keys.
bool validPlannerScope(std::string_view scope) {
  return !scope.empty() && gopath::Clean(scope) == scope && !escapesWorkspace(scope);
}

// Plan fields reach the shared job checks only through this copy, so a field left out here is not
// checked by them. The command becomes the job's single step.
workflowpb::Job jobFromPlan(const Plan& plan) {
  workflowpb::Job job;
  // Copied only when present, because mutable_environment would otherwise create an empty
  // environment and hide its absence.
  if (plan.has_environment()) *job.mutable_environment() = plan.environment();
  job.set_working_directory(plan.working_directory());
  job.set_network(plan.network());
  *job.mutable_egress() = plan.egress();
  job.set_egress_policy(plan.egress_policy());
  *job.add_steps()->mutable_cmd() = plan.cmd();
  return job;
}

void lintPlan(Linter& l, const std::string& key, const Plan& plan) {
  const std::string k = "plans." + key;
  if (!plan.has_environment()) {
    l.refuse(k, "plans", "planner requires an environment");
  } else if (plan.environment().variables().contains("ZV_PLAN")) {
    l.refuse(k + ".environment.variables.ZV_PLAN", "plans", "ZV_PLAN is supplied by the platform");
  }
  // Runs even after a refusal above, so a plan without an environment still has its other fields
  // checked.
  lintJobFields(l, k, jobFromPlan(plan));
}

// Every "/"-separated segment of the glob is a well-formed shell pattern.
bool validGlob(std::string_view glob) {
  while (true) {
    const size_t slash = glob.find('/');
    if (!gopath::ValidPattern(glob.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    glob.remove_prefix(slash + 1);
  }
}

// An absent gate passes. The flag tells a job's own gate, which may be requested, from a foreach
// entry's gate, which may not.
void lintWhen(Linter& l, const std::string& p, const When* when, bool ownGateAllowed) {
  if (when == nullptr) return;
  if (when->requested()) {
    if (!ownGateAllowed) {
      l.refuse(p, "when", "a foreach entry cannot be requested; only a check's own gate can");
    } else if (!when->changed().empty()) {
      l.refuse(p, "when", "when is either requested or changed-path globs, not both");
    } else if (!when->expr().empty()) {
      l.refuse(p, "when", "when is either requested or an expr condition, not both");
    }
    // A requested gate needs no globs or expression, so the checks below, which demand one of
    // them, must not run.
    return;
  }
  // An expression of spaces alone is refused here and still counts as nonempty in the next test,
  // so it yields one refusal and not two.
  if (!when->expr().empty() && gotext::TrimSpace(when->expr()).empty()) {
    l.refuse(p, "when", "when.expr must not be blank");
  }
  if (when->changed().empty() && when->expr().empty()) {
    l.refuse(p, "when", "when requires changed-path globs or an expr condition");
  }
  for (const std::string& glob : when->changed()) {
    if (glob.empty()) {
      l.refuse(p, "when", "when requires nonempty changed-path globs");
      continue;
    }
    if (!validGlob(glob)) {
      l.refuse(p, "when",
               fmt::format("invalid changed-path glob {}: {}", Quote(glob),
                           gopath::kErrBadPatternText));
    }
  }
}

// Checks everything about an instance except its name, which lintSelection tests because
// uniqueness spans all entries. The surrounding job is passed along because the instance's network
// is judged against it.
void lintEntry(Linter& l, const std::string& e, const workflowpb::Job& job,
               const Foreach::Instance& entry) {
  lintResourceClass(l, e + ".resources", entry.resources(),
                    entry.has_auto_resources() ? &entry.auto_resources() : nullptr);
  if (!entry.workdir().empty() &&
      (resolvesToWorkspaceRoot(entry.workdir()) || escapesWorkspace(entry.workdir()))) {
    l.refuse(e + ".workdir", "workdir_escape", "instance working directory escapes the workspace");
  }
  lintTimeout(l, e + ".timeout", entry.has_timeout() ? &entry.timeout() : nullptr);
  if (Error err = ValidateInstanceNetwork(job, entry.has_network() ? &entry.network() : nullptr)) {
    l.refuse(e + ".network", "instance_network", err.Message());
  }
  lintWhen(l, e + ".when", entry.has_when() ? &entry.when() : nullptr, false);
}

}  // namespace

bool ValidPlanName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

void lintPlans(Linter& l, const workflowpb::Workflow& w) {
  for (const std::string* key : sortedKeys(w.plans())) {
    std::string_view name = *key;
    // The key splits at the first "#": "svc/api#shards" has scope "svc/api" and name "shards". A
    // second "#" stays in the name, where ValidPlanName refuses it. A bad scope does not end the
    // checks, so the plan itself is still linted.
    if (size_t hash = key->find('#'); hash != std::string::npos) {
      const std::string_view scope = std::string_view(*key).substr(0, hash);
      if (!validPlannerScope(scope)) {
        l.refuse("plans", "plans", fmt::format("invalid planner scope {}", Quote(scope)));
      }
      name = std::string_view(*key).substr(hash + 1);
    }
    if (ValidPlanName(name)) {
      lintPlan(l, *key, w.plans().at(*key));
    } else {
      l.refuse("plans", "plans", fmt::format("invalid planner {}", Quote(*key)));
    }
  }
}

void lintTimeout(Linter& l, const std::string& path, const google::protobuf::Duration* timeout) {
  if (timeout == nullptr) return;
  const int64_t s = timeout->seconds();
  const int32_t n = timeout->nanos();
  // Seconds and nanos must not have opposite signs, so 1 second with -5 nanos is invalid. Zero
  // seconds with 1 nano passes both tests, while 0 and 0 is valid but not positive.
  const bool valid = s >= -kMaxDurationSeconds && s <= kMaxDurationSeconds && n >= -999'999'999 &&
                     n <= 999'999'999 && !(s > 0 && n < 0) && !(s < 0 && n > 0);
  const bool positive = s > 0 || (s == 0 && n > 0);
  if (!valid || !positive) l.refuse(path, "timeout", "timeout must be a valid positive duration");
}

void lintSelection(Linter& l, const std::string& j, const workflowpb::Job& job,
                   const google::protobuf::Map<std::string, Plan>& plans) {
  lintWhen(l, j + ".when", job.has_when() ? &job.when() : nullptr, true);
  if (!job.has_foreach()) return;
  const Foreach& fe = job.foreach();
  const std::string f = j + ".foreach";
  // With a plan reference literal entries are not allowed, so they are refused as a whole and not
  // linted one by one. The three conditions share one refusal.
  if (fe.has_plan()) {
    if (!plans.contains(fe.plan()) || !fe.entries().empty() ||
        (!fe.group().empty() && !ValidPlanName(fe.group()))) {
      l.refuse(f, "foreach",
               "foreach requires a defined plan, an optional valid group, and no literal entries");
    }
    return;
  }
  if (!fe.group().empty()) l.refuse(f, "foreach", "a group requires a plan reference");
  std::unordered_set<std::string_view> seen;
  for (int k = 0; k < fe.entries_size(); ++k) {
    const Foreach::Instance& entry = fe.entries(k);
    // The name is inserted only if it is valid, so a repeated invalid name is refused for its form
    // each time. The set holds views into the job's entries, which outlive it.
    if (!ValidJobName(entry.name()) || !seen.insert(entry.name()).second) {
      l.refuse(f, "foreach", "foreach entries require valid, unique names");
    }
    lintEntry(l, fmt::format("{}.entries[{}]", f, k), job, entry);
  }
}

}  // namespace zolva::workflowlint
