// `checks trends`: hour by hour, the median, 95th and 99th percentile
// durations of the organization's slowest checks. The service sends trends
// only for the ten checks with the most total runtime; rows print in the
// order they came, their JSON kept as received.
#include <map>

#include "commands/checks/checks_analytics.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace {

using analytics::checksTrendRow;

using namesMap = std::map<std::string, std::string>;

// Prints hourly duration rows for checks, using two lists from one response: the check rows supply
// names and the trend rows supply the figures. Trends first builds a map from job reference to
// name, then decodes and filters the trend rows, keeping their received order. The map serves both
// the filter and the table, where this lookup falls back to the check part of the job reference if
// the name is missing or empty. JSON output instead reuses the rows as received.
std::string checkOf(const namesMap& names, const checksTrendRow& r) {
  auto it = names.find(r.job_ref);
  if (it != names.end() && !it->second.empty()) return it->second;
  return checksJobRepo(r.job_ref).second;
}

// Writes one line per check and hour. A missing percentile is treated as zero seconds before
// formatting, and a reference without a repository shows "-".
void writeChecksTrends(const printable::Writer& out, const namesMap& names, const std::vector<checksTrendRow>& rows) {
  checksTable table;
  table.Write("REPOSITORY\tCHECK\tHOUR\tSAMPLES\tMEDIAN\tP95\tP99\n");
  for (const checksTrendRow& r : rows) {
    std::string repo = checksJobRepo(r.job_ref).first;
    table.Printf("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", repo.empty() ? "-" : guestCell(repo), guestCell(checkOf(names, r)),
                 guestCell(r.hour), r.samples, checksSeconds(r.median_seconds.value_or(0)),
                 checksSeconds(r.p95_seconds.value_or(0)), checksSeconds(r.p99_seconds.value_or(0)));
  }
  (void)table.Flush(out);
}

class checksTrendsImpl : public checksAnalyticsImpl {
 public:
  // The --check value; empty keeps every row. It is compared exactly, with no prefix or case
  // folding.
  std::string check;

  zolva::Status Trends(const Context& ctx) {
    ZOLVA_ASSIGN_OR_RETURN(checksAnalyticsResponse answer, fetch(ctx));
    namesMap names;
    for (const analytics::checksRawRow& raw : answer.checks) {
      auto named = analytics::decodeChecksTopRow(raw);
      if (!named.ok()) return Wrapf(named.error(), "decoding a check row");
      // If a job reference occurs twice, the later row's name wins. An empty name is stored as
      // well, which is why checkOf tests for it.
      names[named->job_ref] = named->name;
    }
    std::vector<checksTrendRow> kept;
    // Runs parallel to kept: both are appended to together, so the same index means the same row.
    // The pointers refer to elements of answer.trends, which must stay unchanged until the JSON is
    // written.
    std::vector<const analytics::checksRawRow*> keptRaw;
    for (const analytics::checksRawRow& raw : answer.trends) {
      auto row = analytics::decodeChecksTrendRow(raw);
      // A row that fails to decode ends the command, even if the filter would have dropped it,
      // because the filter needs the decoded reference.
      if (!row.ok()) return Wrapf(row.error(), "decoding a trend row");
      if (!check.empty()) {
        auto it = names.find(row->job_ref);
        bool named = it != names.end() && it->second == check;
        // A row is dropped only if all three comparisons fail: the service's name, the check part
        // of the reference, and the whole reference. A check named "Unit tests" whose reference
        // ends in the check part "test" is thus found by either word, and the full reference picks
        // out one job when several repositories share a name.
        if (!named && checksJobRepo(row->job_ref).second != check && row->job_ref != check) continue;
      }
      kept.push_back(*row);
      keptRaw.push_back(&raw);
    }
    if (json()) {
      // The empty second argument adds no extra field; checks top passes its ordering there.
      PrintJSONText(analytics::checksResultJSON(answer.meta, "", "trends", keptRaw));
      // Printing returns no status here, so the stream is asked whether the write went through.
      return Out.good() ? OkStatus() : NewError("writing the output failed");
    }
    writeChecksFreshness(Out, answer.meta);
    // Tells two empty results apart: a named check that matched no trend row, and a window without
    // trend rows at all. Both are successful answers.
    if (kept.empty()) {
      if (!check.empty())
        Infof("{} has no trend in the window: only the ten checks with the most total runtime have one.\n",
              guestCell(check));
      else
        Info("No timed checks ran in the window.\n");
      return OkStatus();
    }
    writeChecksTrends(Out, names, kept);
    return OkStatus();
  }
};

}  // namespace

std::unique_ptr<cli::Command> checksTrends() {
  auto opts = std::make_shared<ChecksAnalyticsOptions>();
  // Holds the --check target and is also the object the callback runs, so parsing writes directly
  // into what Trends reads.
  auto state = std::make_shared<checksTrendsImpl>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Trends.Use({kAnalyticsUsage, "[--check CHECK]", output::OutputOptions::Use({"json", "table"})}),
      "Show how long the slowest checks take, hour by hour.");
  cmd->long_help = std::string(
                       "Show the median, 95th and 99th percentile durations of checks for every hour of a window, "
                       "with how many attempts each hour sampled.\n\n"
                       "The service reports trends for the ten checks with the most total attempt runtime in the "
                       "window; --check shows one of them by name, and a check outside those ten has no trend. An "
                       "hour with no timed attempt is absent rather than zero, and cache hits are left out.\n\n") +
                   kAnalyticsWindowHelp;
  cmd->example =
      "  # One check's duration over the last three days in one repository\n"
      "  zolva checks trends --repo acme/app --check test --since 3d\n\n"
      "  # Every trend, for scripts\n"
      "  zolva checks trends -o json";
  cmd->args = refuseArguments;
  cmd->disable_flags_in_use_line = true;
  addChecksAnalyticsFlags(*cmd, *opts);
  cmd->LocalFlags().StringVar(&state->check, "check", "", "", "Only this check, by name.");
  cmd->run = [opts, state](cli::Command& c, const cli::Args&) -> zolva::Status {
    state->init(c, *opts, {"table", "json"});
    return state->Trends(c.GetContext());
  };
  return cmd;
}

}  // namespace zolva::commands::checks
