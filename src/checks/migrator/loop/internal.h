// The loop's parts that its tests reach one by one, with the generated
// messages, run clients and nlohmann they work in; loop.h, which commands
// include, only names them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "checks/migrator/loop/loop.h"
#include "checks/workflowlint/lint.h"
#include "platform/sandbox/clients.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::migrator::loop {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

using workflowlint::Refusal;

// The finished run, or the plane's refusals of the document.
struct Proved {
  wr::WorkflowRun Run;
  std::vector<Refusal> Refusals;
};

struct Plane {
  std::shared_ptr<RunsClient> Runs;
  std::string Parent, Repository;
  Duration PollInterval{0}, WaitLimit{0};
};

// Stores the document, runs it at `revision` and waits for the run.
Result<Proved> prove(const Context& ctx, const Plane& plane, const std::string& revision,
                     const workflowpb::Workflow& doc);
// Polls the run until DONE, at most `limit` in all.
Result<wr::WorkflowRun> waitDone(const Context& ctx, const Plane& plane, const std::string& name);
// The last 8 KiB of a job's log; empty when the plane has none.
Result<std::string> fetchLogTail(const Context& ctx, const Plane& plane, const std::string& run,
                                 const std::string& job);

// "feature: path: message" per refusal, one a line.
std::string joinRefusals(const std::vector<Refusal>& refusals);

// The refusals of the draft that no mechanical fix removes.
Result<std::vector<Refusal>> lint(migrator::Draft& draft);
// Maps refusals onto the draft's jobs; true when one was applied.
bool applyRefusals(migrator::Draft& draft, const std::vector<Refusal>& refusals);

// The repaired copy of `doc`, or the problems that refuse the repair.
struct Repaired {
  std::optional<workflowpb::Workflow> Document;
  std::vector<std::string> Problems;
};
Result<Repaired> ApplyRepair(const Context& ctx, const workflowpb::Workflow& doc, const std::string& job,
                             const Repair* repair);

struct JobPath {
  std::string Job, Rest;
  bool Found = false;
};
JobPath jobFromPath(const workflowpb::Workflow& doc, const std::string& path);

struct Stripped {
  std::string Note;
  bool Done = false;
};
Stripped stripField(workflowpb::Job& job, const std::string& feature, const std::string& field);

// A copy of `doc` with the repository's own git inputs at `revision` moved
// to `head`.
workflowpb::Workflow repin(const workflowpb::Workflow& doc, const std::string& repository,
                           const std::string& revision, const std::string& head);

// "agree", "disagree" or "unknown" for a job outcome and a conclusion.
std::string agreement(int outcome, const std::string& conclusion);

// The body's evidence: cleaned for a terminal, credentials written
// "[REDACTED]", each job's part cut to its last kBodyTailBytes and the
// whole to kBodyEvidenceBytes.
std::string bodyEvidence(const Blocked& blocked, const std::vector<std::string>& secrets);
// The text with the given values and common credential shapes redacted.
std::string redactSecrets(std::string text, const std::vector<std::string>& secrets);
// A fenced code block that no backtick run inside can close.
std::string fence(const std::string& text);

}  // namespace zolva::migrator::loop
