// The parity replay: the proven document run again at merged heads, each
// job's outcome set beside the conclusion GitHub recorded for its origin.
#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "checks/migrator/loop/internal.h"
#include "checks/runs/outcome.h"
#include "frame/json_value_nlohmann.h"
#include "frame/logger.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::migrator::loop {
namespace {

namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;

// Number of merged heads asked of the history when the caller names no heads and sets no limit.
constexpr int kDefaultHistoryLimit = 5;

// The common scale on which plane outcomes and GitHub conclusions are compared; kNone means there
// is no verdict to compare.
enum class Class { kNone, kPass, kFail, kSkip };

// A job stopped by a failed dependency did not run, so it is matched with GitHub's "skipped", not
// with a failure.
Class classOf(int outcome) {
  switch (outcome) {
    case verdict::OUTCOME_PASSED: return Class::kPass;
    case verdict::OUTCOME_FAILED:
    case verdict::OUTCOME_ERRORED: return Class::kFail;
    case verdict::OUTCOME_DEPENDENCY_FAILED: return Class::kSkip;
    default: return Class::kNone;
  }
}

// An empty string, which stands for a job with no recorded check, falls through to kNone, as do
// conclusions such as "cancelled".
Class classOfConclusion(const std::string& c) {
  if (c == "success" || c == "neutral") return Class::kPass;
  if (c == "failure" || c == "timed_out" || c == "startup_failure") return Class::kFail;
  if (c == "skipped") return Class::kSkip;
  return Class::kNone;
}

// Splits at runs of white space and yields no empty fields. A newline is not a separator here,
// because the caller has already split the log into lines.
std::vector<std::string> splitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      if (!field.empty()) fields.push_back(std::move(field));
      // A moved-from string has no guaranteed content, so it is cleared before it is filled again.
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(std::move(field));
  return fields;
}

// substr stops at the end, so a ref shorter than 12 characters comes back whole.
std::string short12(const std::string& s) { return s.substr(0, 12); }

// A table cell: "|" escaped, white space runs as one space, trimmed.
std::string cell(const std::string& text) {
  // A space is held back until the next visible character, which drops leading and trailing white
  // space: " a | b" plus a newline gives "a \| b". Newlines must go because they would end the
  // table row. Empty text becomes one space.
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    if (c == '|') out += "\\|";
    else out += c;
  }
  return out.empty() ? " " : out;
}

std::string outcomeWithoutPrefix(int outcome) {
  std::string name = runs::OutcomeName(outcome);
  // "OUTCOME_" is 8 characters long, so "OUTCOME_PASSED" becomes "PASSED"; a name without the
  // prefix is kept.
  return gotext::HasPrefix(name, "OUTCOME_") ? name.substr(8) : name;
}

}  // namespace

// Compares classes, not names: a failed job and "timed_out" agree, a passed job and "skipped"
// disagree, and a passed job and "cancelled" are unknown because one side has no verdict.
std::string agreement(int outcome, const std::string& conclusion) {
  Class a = classOf(outcome), b = classOfConclusion(conclusion);
  if (a == Class::kNone || b == Class::kNone) return "unknown";
  return a == b ? "agree" : "disagree";
}

// Moves a copy of the document to another head. Only git inputs with exactly this repository and
// ref are changed, so inputs from other repositories or pinned elsewhere stay as they were proven.
workflowpb::Workflow repin(const workflowpb::Workflow& doc, const std::string& repository,
                           const std::string& revision, const std::string& head) {
  workflowpb::Workflow copy = doc;
  for (auto& [name, job] : *copy.mutable_jobs())
    for (auto& input : *job.mutable_inputs())
      if (input.has_git() && input.git().repo() == repository && input.git().ref() == revision)
        input.mutable_git()->set_ref(head);
  return copy;
}

std::vector<std::string> MergeLogArgs(int n) {
  return {"log", "--first-parent", "--merges", "-n", std::to_string(n), "--format=%P", "HEAD"};
}

// Each line holds the parents of one merge: "aaa bbb" yields "bbb", the branch that was merged,
// while "aaa" is the mainline before it. Lines with fewer than two fields, such as the blank one
// at the end, are skipped.
std::vector<std::string> MergedHeadsFromLog(std::string_view log) {
  std::vector<std::string> heads;
  for (const std::string& line : gotext::Split(log, "\n")) {
    std::vector<std::string> fields = splitFields(line);
    if (fields.size() >= 2) heads.push_back(fields[1]);
  }
  return heads;
}

// Proves the document once per head and compares its jobs with the recorded conclusions. Given
// heads take precedence over the history. Having no heads is reported as a note, and a refused or
// errored run as that head's error; a failed call ends the replay and discards the report so far.
Result<ParityReport> Replay(const Context& ctx, ReplayInputs in) {
  if (in.Draft == nullptr) return NewError("replay: Draft is required");
  if (!in.Runs) return NewError("replay: Runs is required");
  if (in.Parent.empty()) return NewError("replay: Parent is required");
  ParityReport report;
  std::vector<std::string> heads = in.Heads;
  if (heads.empty()) {
    if (in.History == nullptr) {
      report.Note = "no heads to replay: no history client and no refs given";
      return report;
    }
    auto merged = in.History->MergedHeads(ctx, in.Limit != 0 ? in.Limit : kDefaultHistoryLimit);
    if (!merged.ok()) return Wrap(merged.error(), "listing merged heads");
    heads = std::move(*merged);
    if (heads.empty()) {
      report.Note = "no heads to replay: the history recorded no merged pull request";
      return report;
    }
  }
  int count = static_cast<int>(heads.size());
  // A cap below 1 means no cap. With 7 heads and a cap of 5, the first five are replayed and the
  // last two end up in Truncated.
  if (in.MaxReplays >= 1 && in.MaxReplays < count) count = in.MaxReplays;
  Plane plane{in.Runs, in.Parent, in.Repository, in.PollInterval, in.WaitLimit};
  for (int i = 0; i < count; ++i) {
    const std::string& head = heads[i];
    ++report.Proves;
    // The head is given both as the revision of the run and as the ref of the repinned inputs, so
    // the two name the same commit.
    auto proved = prove(ctx, plane, head, repin(in.Draft->Workflow, in.Repository, in.Revision, head));
    if (!proved.ok()) return Wrap(proved.error(), "replaying " + head);
    RefResult ref{head, "", "", {}, ""};
    const wr::WorkflowRun& run = proved->Run;
    // A refused document has no run, so there is no name to build a link from.
    if (proved->Refusals.empty() && in.RunLink) ref.RunURL = in.RunLink(run.name());
    if (!proved->Refusals.empty()) {
      ref.Error = "the control plane refused the proven document: " + joinRefusals(proved->Refusals);
    } else if (run.has_error() && (run.error().code() != 0 || !run.error().message().empty()) &&
               run.jobs_size() == 0) {
      // An errored run lands here only if it has no jobs; one that has jobs is still compared
      // below.
      ref.RunName = run.name();
      ref.Error = "the replay run errored: " + run.error().message();
    } else {
      ref.RunName = run.name();
      // Stays empty without a history client, which makes each job of this head "unknown" rather
      // than failing the replay.
      std::map<std::string, std::string> recorded;
      if (in.History != nullptr) {
        auto got = in.History->Conclusions(ctx, head);
        if (!got.ok()) return Wrap(got.error(), "reading recorded conclusions for " + head);
        recorded = std::move(*got);
      }
      for (const wr::JobRun& job : run.jobs()) {
        JobParity p{job.name(), "", outcomeWithoutPrefix(job.outcome()), "", ""};
        if (in.Draft->Origins) {
          auto origin = in.Draft->Origins->find(job.name());
          if (origin != in.Draft->Origins->end()) {
            // The origin's key must have the form the history uses for its conclusions,
            // "<workflow> / <check>"; any difference leaves Recorded empty and the job unknown.
            p.GHACheck = origin->second.Key();
            auto c = recorded.find(p.GHACheck);
            if (c != recorded.end()) p.Recorded = c->second;
          }
        }
        p.Agreement = agreement(job.outcome(), p.Recorded);
        if (p.Agreement == "agree") ++report.Summary.Agree;
        else if (p.Agreement == "disagree") ++report.Summary.Disagree;
        else ++report.Summary.Unknown;
        ref.Jobs.push_back(std::move(p));
      }
      // Sorted by job name, so that the report does not depend on the order in which the plane
      // lists jobs.
      std::sort(ref.Jobs.begin(), ref.Jobs.end(), [](const JobParity& a, const JobParity& b) { return a.Job < b.Job; });
    }
    logging::InfoContextf(ctx, "parity replay {}/{} at {}: {} job(s) compared", i + 1, count, short12(head),
                          ref.Jobs.size());
    report.PerRef.push_back(std::move(ref));
  }
  for (size_t i = count; i < heads.size(); ++i) report.Truncated.push_back(heads[i]);
  return report;
}

// A note stands for a report without heads, so it replaces the summary and the table. Otherwise
// each head gives one row per job, or a single row with its error.
std::string ParityReport::Markdown() const {
  std::string out = "## Parity\n\n";
  if (!Note.empty()) return out + fmt::format("_{}._\n\n", Note);
  out += fmt::format(
      "The proven document was replayed against {} recently merged head(s) and each job's outcome compared with the "
      "conclusion GitHub recorded for the GitHub Actions job it came from (`<workflow> / <check run>`): **{} agree, "
      "{} disagree, {} unknown**. ",
      PerRef.size(), Summary.Agree, Summary.Disagree, Summary.Unknown);
  out += "Unknown means the job maps to no recorded check on that head, or the recorded conclusion carries no verdict "
         "(cancelled, action_required, stale).\n\n";
  out += "| Ref | Job | GHA check | Migrated | Recorded | Agreement | Run |\n|---|---|---|---|---|---|---|\n";
  for (const RefResult& r : PerRef) {
    std::string runCell = r.RunURL.empty() ? cell(r.RunName) : fmt::format("[{}]({})", r.RunName, r.RunURL);
    if (!r.Error.empty()) {
      // The error takes the Agreement column, and the empty cells keep the row at seven columns.
      // It goes through cell() because joined refusals may hold "|" or newlines.
      out += fmt::format("| `{}` | _all_ | | | | {} | {} |\n", short12(r.Ref), cell(r.Error), runCell);
      continue;
    }
    for (const JobParity& j : r.Jobs)
      out += fmt::format("| `{}` | {} | {} | {} | {} | {} | {} |\n", short12(r.Ref), j.Job, cell(j.GHACheck),
                         j.Migrated, cell(j.Recorded), j.Agreement, runCell);
  }
  out += "\n";
  if (!Truncated.empty()) {
    std::vector<std::string> shown;
    for (const std::string& h : Truncated) shown.push_back("`" + short12(h) + "`");
    out += fmt::format("_Replay budget reached: {} head(s) not replayed ({})._\n\n", Truncated.size(),
                       gotext::Join(shown, ", "));
  }
  return out;
}

// Empty fields are left out instead of written as empty values, so readers must expect missing
// keys; "summary" and "proves" are written in every case. The ordered type keeps the keys in the
// order they are added here.
nlohmann::ordered_json ParityReport::JSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!PerRef.empty()) {
    nlohmann::ordered_json refs = nlohmann::ordered_json::array();
    for (const RefResult& r : PerRef) {
      nlohmann::ordered_json ref = {{"ref", r.Ref}};
      if (!r.RunName.empty()) ref["run"] = r.RunName;
      if (!r.RunURL.empty()) ref["run_url"] = r.RunURL;
      if (!r.Jobs.empty()) {
        nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
        for (const JobParity& p : r.Jobs) {
          nlohmann::ordered_json job = {{"job", p.Job}};
          if (!p.GHACheck.empty()) job["gha_check"] = p.GHACheck;
          job["migrated"] = p.Migrated;
          if (!p.Recorded.empty()) job["recorded"] = p.Recorded;
          job["agreement"] = p.Agreement;
          jobs.push_back(std::move(job));
        }
        ref["jobs"] = std::move(jobs);
      }
      if (!r.Error.empty()) ref["error"] = r.Error;
      refs.push_back(std::move(ref));
    }
    j["per_ref"] = std::move(refs);
  }
  j["summary"] = {{"agree", Summary.Agree}, {"disagree", Summary.Disagree}, {"unknown", Summary.Unknown}};
  if (!Truncated.empty()) j["truncated"] = Truncated;
  if (!Note.empty()) j["note"] = Note;
  j["proves"] = Proves;
  return j;
}

JSONValue ParityJSON(const ParityReport& report) { return FromOrderedJSON(report.JSON()); }

}  // namespace zolva::migrator::loop
