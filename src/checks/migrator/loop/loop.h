// The proof loop: proves a source's draft on the sandbox plane in a bounded
// series of runs (store the document, run it, wait, record each job, adopt
// the egress allowlists the plane drafts, strip what the plane refuses),
// stops green or blocked, replays a green document at merged heads when
// asked, and renders the pull-request body. Every edit of the draft goes
// into its ledger; a block is an outcome, not an error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/tree_fs.h"
#include "checks/migrator/migrator.h"
#include "platform/connection/connection.h"

// The run clients and JSON values are named here only: the loop's sources
// (and internal.h) include them, so a command driving the loop skips gRPC's
// and nlohmann's headers.
namespace zolva {
class JSONValue;
}  // namespace zolva
namespace zolva::platform::sandbox {
class Client;
}  // namespace zolva::platform::sandbox

namespace zolva::migrator::loop {

inline constexpr int kDefaultMaxProves = 6;
inline constexpr int kDefaultMaxRepairs = 3;
inline constexpr Duration kDefaultPollInterval = std::chrono::seconds(2);
// A proof run that is not DONE after this long is given up: the plane's own
// job time-outs end far sooner, so a run still going is one that never will.
inline constexpr Duration kDefaultWaitLimit = std::chrono::hours(2);
// The pull-request body quotes at most this much of one job's log, and this
// much evidence in all: it is proposed for publication.
inline constexpr size_t kBodyTailBytes = 4096;
inline constexpr size_t kBodyEvidenceBytes = 16384;

// The plane's Workflows and WorkflowRuns clients over one connection.
using RunsClient = platform::sandbox::Client;
std::shared_ptr<RunsClient> NewRunsClient(const platform::connection::ConnectionPtr& conn);

// One step of a repair.
struct RepairStep {
  std::string ID, Name, Run, Shell;
};

// What a repairer submits for one red job: the job's complete steps,
// packages and egress. JSON keys: job, steps (id, name, run, shell),
// packages, egress, rationale.
struct Repair {
  std::string Job;
  std::vector<RepairStep> Steps;
  std::vector<std::string> Packages, Egress;
  std::string Rationale;
};
Result<Repair> RepairFromJSON(const nlohmann::json& j);
nlohmann::json RepairToJSON(const Repair& r);

// How a model-backed repairer is asked for a Repair: the tool and its payload.
struct RepairTool {
  const char* Name;
  const char* Description;
  const char* Payload;
  const char* PayloadDescription;
  const char* ShellDescription;
};
extern const RepairTool kRepairTool;

struct RepairRequest {
  std::string Job, JobJSON, LogTail;
  int32_t ExitCode = 0;
  std::string Ledger;
};

class Repairer {
 public:
  virtual ~Repairer() = default;
  virtual Result<loop::Repair> Repair(const Context& ctx, const RepairRequest& request) = 0;
};
// A repairer that is shown the whole document before each repair.
class DocumentRepairer : public Repairer {
 public:
  virtual void SetDocument(const workflowpb::Workflow& doc) = 0;
};

// GitHub facts: the conclusions recorded on a head ("<workflow> / <check>"
// to conclusion) and the heads of the last merged pull requests.
class History {
 public:
  virtual ~History() = default;
  virtual Result<std::map<std::string, std::string>> Conclusions(const Context& ctx, const std::string& head) = 0;
  virtual Result<std::vector<std::string>> MergedHeads(const Context& ctx, int n) = 0;
};

using RunLinkFunc = std::function<std::string(const std::string& run)>;

struct Inputs {
  std::string Repository;
  std::string Revision;
  files::TreeFS* Tree = nullptr;
  migrator::Source* Source = nullptr;
  std::shared_ptr<RunsClient> Runs;
  std::string Parent;
  loop::Repairer* Repairer = nullptr;
  int MaxProves = 0;
  int MaxRepairs = 0;
  Duration PollInterval{0};
  // The most one proof run is waited for (kDefaultWaitLimit when zero).
  Duration WaitLimit{0};
  RunLinkFunc RunLink;
  int Parity = 0;
  loop::History* History = nullptr;
  std::vector<std::string> Heads;
  // Values never to appear in the body (the bearer sent, the token of the
  // environment); they are written "[REDACTED]".
  std::vector<std::string> Secrets;
  // What a draft past its budget is refused as: drafting, pinning and
  // linting it take what a read of the workflows may (ParseBudget), before
  // anything is stored.
  std::string DraftName = "the draft";
};

struct JobProof {
  std::string Job, RunName;
  int Outcome = 0;
  int32_t ExitCode = 0;
  std::string LogDigest;
};

// One job's share of a block's evidence: its log tail, or (Job empty) text
// that names no job, such as joined refusals.
struct Evidence {
  std::string Job, Text;
};

struct Blocked {
  std::string Phase, Job, Reason, Detail;
  // Detail in its parts, so the body can bound and clean each.
  std::vector<Evidence> Parts;
};

struct ObservedJob {
  std::string Job;
  std::vector<std::string> Egress;
  int Denied = 0;
};
struct Observe {
  std::string RunName;
  std::vector<ObservedJob> Jobs;
};

struct Summary {
  int Agree = 0, Disagree = 0, Unknown = 0;
};
struct JobParity {
  std::string Job, GHACheck, Migrated, Recorded, Agreement;
};
struct RefResult {
  std::string Ref, RunName, RunURL;
  std::vector<JobParity> Jobs;
  std::string Error;
};
struct ParityReport {
  std::vector<RefResult> PerRef;
  loop::Summary Summary;
  std::vector<std::string> Truncated;
  std::string Note;
  int Proves = 0;

  std::string Markdown() const;
  nlohmann::ordered_json JSON() const;
};
// The report's JSON() as a JSONValue, for output that names no nlohmann.
JSONValue ParityJSON(const ParityReport& report);

struct Outcome {
  std::optional<migrator::Draft> Draft;
  std::vector<JobProof> Proof;
  std::optional<loop::Blocked> Blocked;
  std::optional<loop::Observe> Observe;
  std::string Body;
  int Proves = 0;
  int Repairs = 0;
  std::optional<ParityReport> Parity;
};

// Proves the draft. An error means a call to the plane or the source
// failed; a block is reported in the outcome.
Result<Outcome> Run(const Context& ctx, Inputs in);

struct ReplayInputs {
  std::string Repository, Revision;
  std::vector<std::string> Heads;
  int Limit = 0;
  const migrator::Draft* Draft = nullptr;
  std::shared_ptr<RunsClient> Runs;
  std::string Parent;
  loop::History* History = nullptr;
  int MaxReplays = 0;
  Duration PollInterval{0};
  Duration WaitLimit{0};
  RunLinkFunc RunLink;
};

// Runs the proven document again at merged heads and compares each job
// with the conclusion GitHub recorded for the job it came from.
Result<ParityReport> Replay(const Context& ctx, ReplayInputs in);

// `git log` arguments that list the parents of the last n first-parent
// merge commits, and the merged heads (second parents) in that output.
std::vector<std::string> MergeLogArgs(int n);
std::vector<std::string> MergedHeadsFromLog(std::string_view log);

// The pull-request body of an outcome.
std::string renderBody(const Outcome& out, const Inputs& in);

// Trimmed, without empty entries, sorted, without duplicates.
std::vector<std::string> dedupe(std::vector<std::string> list);
// Why an egress entry may not be written by a repair; empty when it may.
std::string egressProblem(const std::string& entry);
// "bash" when a step of the job runs under the bash step form, else "sh".
std::string jobShell(const workflowpb::Job& job);

}  // namespace zolva::migrator::loop
