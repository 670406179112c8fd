// `checks stats`: the plane's counts of the instance's newest WorkflowRuns,
// by repository and by check; the command only prints them.
#include <cmath>

#include "base/gotext.h"
#include "checks/runs/stats.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/json_value.h"
#include "frame/output.h"

namespace zolva::commands::checks {

// Prints counts the plane has already aggregated, as JSON or as two tables, one row per repository
// and then one per check. Stats checks the limit, dials, makes a single request and chooses the
// output; only the failure percentage and the rounding of medians are computed here. The eight
// outcome columns get their order from countsOf, which the headers of both tables have to match.
inline constexpr int kStatsDefaultLimit = 500;
inline constexpr int kStatsMaxLimit = 2000;

namespace {

using runs::StatsCounts;

// The order is that of the columns from PASSED to RUNNING in both headers, which nothing checks. A
// new count needs a place here, in both headers and in countsJSON; the total is left out because
// the tables print it in a column of its own.
std::vector<int32_t> countsOf(const StatsCounts& c) {
  return {c.passed, c.failed, c.errored, c.dependency_failed, c.not_instantiated, c.cancelled, c.open, c.running};
}

JSONValue countsJSON(const StatsCounts& c) {
  return JSONValue::Object({{"total", c.total},
          {"passed", c.passed},
          {"failed", c.failed},
          {"errored", c.errored},
          {"dependency_failed", c.dependency_failed},
          {"not_instantiated", c.not_instantiated},
          {"cancelled", c.cancelled},
          {"open", c.open},
          {"running", c.running}});
}

}  // namespace

// Numbers and dashes, one cell each (several cells: tabs between them).
std::string checksStatsCells(const StatsCounts& counts) {
  std::vector<std::string> cells;
  // Zeros become dashes in the tables, while the JSON keeps them as numbers. With 12 passed, 3
  // failed and nothing else, the cells are 12, 3 and six dashes.
  for (int32_t n : countsOf(counts)) cells.push_back(n == 0 ? "-" : std::to_string(n));
  return gotext::Join(cells, "\t");
}

std::string checksFailurePercent(const StatsCounts& counts) {
  // Only passed and failed count as decided. The sum is made in 64 bits because two large 32-bit
  // counts could overflow, and so is the product below, which would pass the 32-bit range from
  // about 21.5 million failures. With nothing decided there is no rate, and the dash also avoids a
  // division by zero.
  int64_t decided = int64_t{counts.passed} + counts.failed;
  if (decided == 0) return "-";
  // Integer division cuts the fraction: 1 failed and 2 passed gives 100 / 3, shown as 33%, and 1
  // failure among 200 decided shows as 0%.
  return std::to_string(int64_t{counts.failed} * 100 / decided) + "%";
}

std::string checksMedian(std::optional<double> seconds) {
  if (!seconds) return "-";
  auto ns = static_cast<int64_t>(*seconds * 1e9);
  // Ten milliseconds in nanoseconds, so medians are shown to a hundredth of a second. 1.236s gives
  // q = 123 with about 6 ms left over, more than half a unit, and becomes 1.24s; 1.234s becomes
  // 1.23s.
  const int64_t unit = 10'000'000;
  int64_t q = ns / unit, r = ns % unit;
  if (r < 0 ? -r * 2 >= unit : r * 2 >= unit) q += r < 0 ? -1 : 1;
  return checksDurationText(Duration(q * unit));
}

namespace {

class checksStatsImpl : public checksImpl {
 public:
  int limit = kStatsDefaultLimit;

  zolva::Status Stats(const Context& ctx) {
    // Both ends are allowed, 1 and 2000. The test comes before the dial, so a bad value costs no
    // request.
    if (limit < 1 || limit > kStatsMaxLimit)
      return zolva::Errorf("--limit {}: must be between 1 and {}", limit, kStatsMaxLimit);
    ZOLVA_RETURN_IF_ERROR(dial(ctx));
    auto stats = runs::GetWorkflowRunStats(ctx, *runs, parent, limit);
    if (!stats.ok()) return WrapText(stats.error(), fmt::format("summarizing runs in {}: {}", parent, stats.error().Message()));
    // Comes before the test for no runs, so a script gets the same object with a zero count and
    // not a sentence.
    if (json()) return PrintJSON(resultJSON(*stats));
    if (stats->runs == 0) {
      Infof("No runs in {}.\n", parent);
      return OkStatus();
    }
    return writeChecksStats(*stats);
  }

 private:
  JSONValue resultJSON(const runs::WorkflowRunStats& stats) const {
    JSONValue repos = JSONValue::Array();
    for (const auto& repo : stats.repositories) {
      JSONValue checks = JSONValue::Array();
      for (const auto& check : repo.checks) {
        JSONValue c = JSONValue::Object({{"name", check.name}, {"counts", countsJSON(check.counts)}});
        // The key is left out when there is no median, so a reader has to test for it and cannot
        // mistake a missing value for zero seconds.
        if (check.median_seconds) c["median_seconds"] = *check.median_seconds;
        checks.push_back(std::move(c));
      }
      repos.push_back(JSONValue::Object({{"name", repo.name},
                                         {"counts", countsJSON(repo.counts)},
                                         {"configs", repo.configs},
                                         {"checks", std::move(checks)}}));
    }
    return JSONValue::Object({{"parent", parent}, {"runs", stats.runs}, {"repositories", std::move(repos)}});
  }

  zolva::Status writeChecksStats(const runs::WorkflowRunStats& stats) {
    Printf("{} runs in {}, newest first\n\n", stats.runs, parent);
    checksTable table;
    table.Write("REPOSITORY\tRUNS\tPASSED\tFAILED\tERRORED\tDEPENDENCY_FAILED\tNOT_INSTANTIATED\tCANCELLED\tOPEN\tRUNNING\tCONFIGS\n");
    // Four placeholders fill eleven columns, because the string from checksStatsCells brings eight
    // cells with tabs between them. It goes through the variant that keeps tabs, without which
    // those cells would run together.
    for (const auto& repo : stats.repositories)
      table.Printf("{}\t{}\t{}\t{}\n", guestCell(repo.name), repo.counts.total,
                   style::Trusted::CleanedKeepingTabs(checksStatsCells(repo.counts)), repo.configs);
    // The first table is written out before the second header goes into the same object, so the
    // blank line lands between the two.
    ZOLVA_RETURN_IF_ERROR(table.Flush(Out));
    ZOLVA_RETURN_IF_ERROR(writeText(Out, "\n"));
    table.Write(
        "REPOSITORY\tCHECK\tJOBS\tPASSED\tFAILED\tERRORED\tDEPENDENCY_FAILED\tNOT_INSTANTIATED\tCANCELLED\tOPEN\tRUNNING\t"
        "FAIL%\tMEDIAN\n");
    // Six placeholders fill thirteen columns here, eight of them again from one string of cells.
    // The repository name is repeated on each row, so a row can be read or filtered alone.
    for (const auto& repo : stats.repositories)
      for (const auto& check : repo.checks)
        table.Printf("{}\t{}\t{}\t{}\t{}\t{}\n", guestCell(repo.name), guestCell(check.name), check.counts.total,
                     style::Trusted::CleanedKeepingTabs(checksStatsCells(check.counts)), checksFailurePercent(check.counts),
                     checksMedian(check.median_seconds));
    return table.Flush(Out);
  }
};

}  // namespace

std::unique_ptr<cli::Command> checksStats() {
  auto opts = std::make_shared<ChecksOptions>();
  auto state = std::make_shared<checksStatsImpl>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Stats.Use({kCommonUsage, "[--limit N]", output::OutputOptions::Use({"json", "table"})}),
      "Summarize the outcomes of the instance's newest runs and their checks.");
  cmd->long_help = fmt::format(
      "Summarize the outcomes of the instance's newest WorkflowRuns, by repository and by check name within a "
      "repository. The service aggregates at most --limit runs, newest first ({} by default, at most {}), and returns "
      "only the counts.\n\n"
      "A repository's row counts runs; a check's row counts that check's jobs across those runs. RUNS and JOBS count "
      "every run or job summarised, OPEN ones included; OPEN counts those with no outcome yet, queued or running, "
      "and RUNNING is the running part of OPEN, not added to the total. A fan-out check's instances (CHECK/ENTRY) and "
      "its fold (CHECK) are separate rows. CONFIGS is the number of distinct authored configurations a repository's "
      "runs resolved.\n\n"
      "FAIL% is failed over passed plus failed, so work that has not decided, was cancelled, errored or was gated off "
      "(NOT_INSTANTIATED) does not move it.",
      kStatsDefaultLimit, kStatsMaxLimit);
  cmd->example =
      "  # The 500 newest runs\n"
      "  zolva checks stats\n\n"
      "  # A larger sample, for scripts\n"
      "  zolva checks stats --limit 2000 -o json";
  cmd->args = refuseArguments;
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  cmd->LocalFlags().IntVar(&state->limit, "limit", "", kStatsDefaultLimit,
                           fmt::format("The most runs to summarize, newest first; at most {}.", kStatsMaxLimit));
  cmd->run = [opts, state](cli::Command& c, const cli::Args&) -> zolva::Status {
    // Copied when the command runs, after parsing has set the limit, so init and the request work
    // on the copy and leave the object the flags point into as it was.
    checksStatsImpl s = *state;
    s.init(c, *opts, {"table", "json"});
    return s.Stats(c.GetContext());
  };
  return cmd;
}

}  // namespace zolva::commands::checks
