// `checks list`: the instance's Runs, newest first. The plane filters by
// repository, ref and trigger; the outcome is folded when a Run is read, so
// the command filters on it over a bounded scan of the newest Runs.
#include "base/gotext.h"
#include "base/url.h"
#include "checkout/checkout.h"
#include "checks/resolve/lookup.h"
#include "checks/runs/outcome.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/json_value.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;
namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

// Used three times below, so the scan handed to ListRunRecords, the notice about a cut-off search
// and the number in the help text stay the same.
inline constexpr int kListScan = zolva::runs::kRunScanLimit;

std::string checksRepository(std::string_view text) {
  std::string s = gotext::TrimSpace(text);
  if (s.empty()) return "";
  if (auto u = ParseURL(s); u.ok() && !u->host.empty()) s = u->host + u->path;
  // The slash goes first so that a name ending in ".git/" loses both endings.
  if (gotext::HasSuffix(s, "/")) s.pop_back();
  if (gotext::HasSuffix(s, ".git")) s.resize(s.size() - 4);
  // Exactly one slash and no dot before it reads as owner/repo, so acme/app gets the GitHub host
  // in front. A dot in the first part marks a host, so git.example.com/app stays as it is, as does
  // a name with no slash.
  size_t slash = s.find('/');
  if (slash != std::string::npos && s.find('/', slash + 1) == std::string::npos &&
      s.substr(0, slash).find('.') == std::string::npos)
    return std::string(resolve::kGitHubWebHost) + "/" + s;
  return s;
}

// Matches without regard to case, while the error quotes the text as typed. An empty flag becomes
// the unspecified trigger, which is no filter and not an error.
Result<wf::Trigger> checksParseTrigger(std::string_view text) {
  std::string t = gotext::ToLower(text);
  if (t.empty()) return static_cast<wf::Trigger>(runs::kTriggerUnspecified);
  if (t == "presubmit") return static_cast<wf::Trigger>(runs::kTriggerPresubmit);
  if (t == "postsubmit") return static_cast<wf::Trigger>(runs::kTriggerPostsubmit);
  return Errorf("--trigger {}: want presubmit or postsubmit", gotext::Quote(text));
}

// An empty flag yields the unspecified outcome, which List later tests to tell whether an outcome
// filter is on. A parse failure and a parse that yields no value end in the same error, so the
// double dereference at the end always has a value.
Result<verdict::Outcome> checksParseOutcome(std::string_view text) {
  if (text.empty()) return static_cast<verdict::Outcome>(runs::kOutcomeUnspecified);
  auto outcome = zolva::runs::ParseOutcomeFilter(text);
  if (!outcome.ok() || !*outcome)
    return Errorf("--outcome {}: want passed, failed, errored, dependency_failed or cancelled", gotext::Quote(text));
  return **outcome;
}

namespace {

class checksListImpl : public checksImpl {
 public:
  std::string repo, ref, trigger, outcome;
  int limit = 20;

  zolva::Status List(const Context& ctx) {
    // The limit, trigger and outcome are all checked before dial, so a mistyped flag fails without
    // a connection.
    if (limit < 1) return NewError("--limit must be positive");
    std::string repository = checksRepository(repo);
    std::string gitRef = ref;
    // Only a ref that already starts with refs/ is left alone: main becomes refs/heads/main,
    // refs/tags/v1 stays, and tags/v1 would become the branch refs/heads/tags/v1.
    if (!gitRef.empty() && !gotext::HasPrefix(gitRef, "refs/")) gitRef = "refs/heads/" + gitRef;
    ZOLVA_ASSIGN_OR_RETURN(wf::Trigger trig, checksParseTrigger(trigger));
    ZOLVA_ASSIGN_OR_RETURN(verdict::Outcome want, checksParseOutcome(outcome));
    ZOLVA_RETURN_IF_ERROR(dial(ctx));

    // The request is filled by position, so these values must stay in the order of the fields;
    // limit and kListScan are neighbouring numbers and easy to swap.
    auto listed = runs::ListRunRecords(ctx, *runs,
                                       {parent, repository, gitRef, trig, want, resolve::kPageSize, limit, kListScan});
    if (!listed.ok()) {
      // Takes off one layer of wrapping where there is one, so the message built next replaces the
      // inner call's wording instead of stacking on it.
      Error cause = listed.error().Unwrap() ? listed.error().Unwrap() : listed.error();
      return WrapText(cause, fmt::format("listing Runs in {}: {}", parent, cause.Message()));
    }
    std::vector<runs::RunRecord>& kept = listed->runs;
    const int read = listed->read;
    if (static_cast<int>(kept.size()) > limit) kept.resize(limit);
    // Tells a short answer from a complete one. With --limit 20, three matches and a scan that
    // reached kListScan, older matches may exist, so the user is told. Without an outcome filter,
    // or with a full list, nothing is said.
    if (want != runs::kOutcomeUnspecified && static_cast<int>(kept.size()) < limit && read >= kListScan)
      Infof("Only the {} newest Runs were searched for the outcome.\n", read);
    // Comes before the empty check so that JSON readers get an empty array, not the sentence meant
    // for people.
    if (json()) {
      JSONValue rows = JSONValue::Array();
      for (const runs::RunRecord& run : kept) rows.push_back(rowJSON(run));
      return PrintJSON(rows);
    }
    if (kept.empty()) {
      Infof("No Runs in {} match.\n", parent);
      return OkStatus();
    }
    return writeChecksList(kept);
  }

 private:
  // A Run without a creation time gives "", which rowJSON leaves out and the table shows as a
  // dash.
  static std::string createTime(const runs::RunRecord& run) { return run.createTime ? checksTime(run.createTime) : ""; }

  static JSONValue rowJSON(const runs::RunRecord& run) {
    JSONValue j = JSONValue::Object({{"run", run.name}});
    // Empty values drop their key, so readers must expect most keys to be absent; run and phase
    // are written for every row.
    auto opt = [&](const char* key, const std::string& value) {
      if (!value.empty()) j[key] = value;
    };
    opt("create_time", createTime(run));
    opt("repository", run.repository);
    opt("ref", run.sourceRef);
    opt("revision", run.tested());
    opt("pull_request", checksPullRequest(run));
    opt("trigger", checksTriggerName(run));
    j["phase"] = checksPhaseName(run.phase);
    opt("outcome", checksDoneOutcome(run.phase, run.outcome));
    // Only the presence of cancelRequested counts, and the key is either true or absent, never
    // false.
    if (run.cancelRequested) j["cancel_requested"] = true;
    return j;
  }

  zolva::Status writeChecksList(const std::vector<runs::RunRecord>& rows) {
    auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    // Names under this parent are cut to the bare id: parent/runs/0f3a prints as 0f3a. A name with
    // another prefix is printed whole.
    const std::string prefix = parent + "/runs/";
    checksTable table;
    table.Write("RUN\tCREATED\tREPOSITORY\tREF\tCOMMIT\tPR\tTRIGGER\tSTATUS\n");
    for (const runs::RunRecord& run : rows) {
      std::string id = gotext::HasPrefix(run.name, prefix) ? run.name.substr(prefix.size()) : run.name;
      const std::string& revision = run.tested();
      // The eight values must keep the order of the header's tab-separated columns. Text taken
      // from the Run record passes through guestCell before it is printed; the time, trigger and
      // status are words built by helpers here.
      table.Printf("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", guestCell(id), orDash(createTime(run)),
                   orDash(guestCell(run.repository)), orDash(guestCell(run.sourceRef)),
                   revision.empty() ? "-" : guestCell(checkout::Short(revision)),
                   orDash(guestCell(checksPullRequest(run))), orDash(checksTriggerName(run)),
                   checksStatusWord(checksPhaseName(run.phase), checksDoneOutcome(run.phase, run.outcome),
                                    run.cancelRequested.has_value()));
    }
    return table.Flush(Out);
  }
};

}  // namespace

std::unique_ptr<cli::Command> checksList() {
  // The flags hold raw pointers into these objects. The run callback captures both shared
  // pointers, which keeps the targets alive after this function returns.
  auto opts = std::make_shared<ChecksOptions>();
  auto state = std::make_shared<checksListImpl>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({kCommonUsage,
                          "[--repo REPO] [--ref REF] [--trigger presubmit|postsubmit] [--outcome OUTCOME] [--limit N]",
                          output::OutputOptions::Use({"json", "table"})}),
      "List Runs.");
  cmd->aliases = reserved::List.Aliases();
  cmd->long_help = fmt::format(
      "List the instance's Runs, newest first.\n\n"
      "--repo, --ref and --trigger are filtered by the server. --outcome is filtered by the command over at most the "
      "{} newest Runs that the other filters match; a Run that has not finished matches no outcome.",
      kListScan);
  cmd->example =
      "  # What's broken on main?\n"
      "  zolva checks list --repo acme/app --ref refs/heads/main --outcome failed\n\n"
      "  # The newest postsubmit Runs, as JSON\n"
      "  zolva checks list --trigger postsubmit -o json";
  cmd->args = refuseArguments;
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  cli::FlagSet& f = cmd->LocalFlags();
  f.StringVar(&state->repo, "repo", "", "", "Only Runs of this repository: owner/repo for GitHub, or host/path.");
  f.StringVar(&state->ref, "ref", "", "",
              "Only Runs of this git ref, e.g. refs/heads/main; a bare branch name means refs/heads/NAME.");
  f.StringVar(&state->trigger, "trigger", "", "", "Only Runs of this trigger: presubmit or postsubmit.");
  f.StringVar(&state->outcome, "outcome", "", "",
              "Only finished Runs with this outcome: passed, failed, errored, dependency_failed or cancelled.");
  f.IntVar(&state->limit, "limit", "", 20, "The most Runs to list.");
  cmd->run = [opts, state](cli::Command& c, const cli::Args&) -> zolva::Status {
    // Each run works on a copy, so init and List never alter the object the flags are bound to.
    checksListImpl l = *state;
    l.init(c, *opts, {"table", "json"});
    return l.List(c.GetContext());
  };
  return cmd;
}

}  // namespace zolva::commands::checks
