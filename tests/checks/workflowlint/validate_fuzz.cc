/*
 * Decodes fuzz bytes into a workflow and runs the workflow checks over it, aborting when lint
 * results that must agree do not. Each decoded document is linted twice, then once more with
 * findings handed to a callback, and the three lists must match. A run with jobs taken as
 * untriggered must also match a plain run on a copy without triggers. The remaining checks have
 * their results dropped, so they are only exercised.
 */
#include "validate_fuzz.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/util/json_util.h>

#include "checks/workflowlint/lint.h"
#include "checks/workflowlint/network.h"
#include "checks/workflowlint/report.h"
#include "checks/workflowlint/resources.h"
#include "checks/workflowlint/triggers.h"

namespace zolva::workflowlint::testing {

namespace {

namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

// Compares position by position, so the same findings in another order count as a difference.
bool sameRefusals(const std::vector<Refusal>& a, const std::vector<Refusal>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Path != b[i].Path || a[i].Feature != b[i].Feature || a[i].Message != b[i].Message) {
      return false;
    }
  }
  return true;
}

// The findings handed on one at a time, as they were found.
std::vector<Refusal> eachOf(const wf::Workflow& w, ValidateOptions options) {
  std::vector<Refusal> out;
  // A failed status means that the lint itself did not complete; refusals arrive through the
  // callback instead.
  if (!ValidateEach(&w, [&](Refusal r) { out.push_back(std::move(r)); }, options).ok()) std::abort();
  return out;
}

// The lowering rules over jobs untriggered see what they see on a copy
// cleared of its jobs' triggers.
std::vector<Refusal> ofClearedCopy(const wf::Workflow& w) {
  wf::Workflow copy = w;
  // Both trigger fields must be cleared, because a list left behind would decide over the single
  // field. The work is done on a copy since the caller goes on using the document.
  for (auto& [name, job] : *copy.mutable_jobs()) {
    job.set_trigger(wf::TRIGGER_UNSPECIFIED);
    job.clear_triggers();
  }
  auto lint = Validate(&copy);
  if (!lint.ok()) std::abort();
  return lint->Refusals;
}

void checkDocument(const wf::Workflow& w) {
  auto first = Validate(&w);
  auto second = Validate(&w);
  if (!first.ok() || !second.ok() || !sameRefusals(first->Refusals, second->Refusals)) std::abort();
  if (!sameRefusals(eachOf(w, {}), first->Refusals)) std::abort();
  if (!sameRefusals(eachOf(w, {.JobsUntriggered = true}), ofClearedCopy(w))) std::abort();
  (void)Report(first->Refusals);
  (void)ValidateTriggerGraph(&w, {wf::TRIGGER_PRESUBMIT, wf::TRIGGER_POSTSUBMIT});
  (void)ResolveResourceClass(&w.resource_classes(), w.resources());
  (void)ResourcesLabel(w.resources(), w.has_auto_resources() ? &w.auto_resources() : nullptr);
  for (const auto& [name, job] : w.jobs()) {
    (void)ValidateEgress(job.egress());
    // An entry without a network of its own is passed as null, which keeps it distinct from one
    // with an empty network.
    for (const auto& entry : job.foreach().entries()) {
      (void)ValidateInstanceNetwork(job, entry.has_network() ? &entry.network() : nullptr);
    }
  }
}

}  // namespace

void FuzzWorkflowDocument(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  wf::Workflow w;
  google::protobuf::util::JsonParseOptions options;
  // Unknown fields are skipped so that more of the JSON inputs reach the checks.
  options.ignore_unknown_fields = true;
  if (google::protobuf::util::JsonStringToMessage(bytes, &w, options).ok()) {
    checkDocument(w);
    return;
  }
  // Bytes that are not a JSON workflow are tried as wire encoding, and bytes that fit neither are
  // dropped without a check.
  w.Clear();
  if (w.ParseFromString(bytes)) checkDocument(w);
}

}  // namespace zolva::workflowlint::testing
