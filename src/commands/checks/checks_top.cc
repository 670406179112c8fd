// `checks top`: the organization's checks ranked by attempts, total runtime
// or failure rate over a window. The service ranks; the command picks one
// ordering of the rows it sent, keeps their JSON as received and cuts to
// --limit.
#include <algorithm>
#include <functional>

#include "base/gotext.h"
#include "commands/checks/checks_analytics.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/json_value.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace {

// Fetches check rows that already carry one rank per ordering, keeps the rows ranked in the chosen
// ordering, sorts them by that rank and cuts them to the limit. Each kept row pairs its decoded
// form, used for the table, with a pointer to the row as received, used for JSON. Options are
// checked before the request, so a bad value costs no call. This constant is both the default and
// the upper bound of --limit, and it also fills the numbers in the help text.
constexpr int kTopRanked = 20;

using analytics::checksTopRow;

// Ties a decoded row to its source and to the rank chosen for this request. The raw pointer does
// not own its row; it points into the response, which must outlive it.
struct ranked {
  checksTopRow row;
  const analytics::checksRawRow* raw = nullptr;
  int64_t rank = 0;
};

using rankOf = std::function<int64_t(const checksTopRow&)>;

// Turns the --by word into a function that reads the matching rank field, so the filter and sort
// need no knowledge of the ordering. A new ordering needs a branch here, and its word in the
// error, the usage line and the flag help.
Result<rankOf> checksTopRanking(const std::string& by) {
  if (by == "count") return rankOf([](const checksTopRow& r) { return r.count_rank; });
  if (by == "runtime") return rankOf([](const checksTopRow& r) { return r.runtime_rank; });
  if (by == "failures") return rankOf([](const checksTopRow& r) { return r.failure_rank; });
  return zolva::Errorf("--by {}: want count, runtime or failures", gotext::Quote(by));
}

// The rate is a fraction: 0.125 prints as "12.5%". A missing rate prints as "-", which keeps it
// distinct from a real "0.0%".
std::string checksRate(std::optional<double> rate) {
  if (!rate) return "-";
  return fmt::format("{:.1f}%", *rate * 100);
}

// The RANK column shows the service's rank and not the row's position, so the numbers may have
// gaps or repeats.
void writeChecksTop(const printable::Writer& out, const std::vector<ranked>& rows) {
  checksTable table;
  table.Write("RANK\tREPOSITORY\tCHECK\tATTEMPTS\tFAILED\tERRORED\tPARTIAL\tFAIL%\tRUNTIME\tTIMED\n");
  for (const ranked& k : rows) {
    const checksTopRow& r = k.row;
    // The reference supplies the repository, and also the check name when the row carries none. A
    // repository that cannot be read from it shows as "-".
    auto [repo, check] = checksJobRepo(r.job_ref);
    table.Printf("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", k.rank, repo.empty() ? "-" : guestCell(repo),
                 guestCell(r.name.empty() ? check : r.name), r.attempts, r.failed, r.errored, r.partial_attempts,
                 checksRate(r.failure_rate), checksSeconds(r.runtime_seconds.value_or(0)), r.timed_attempts);
  }
  (void)table.Flush(out);
}

}  // namespace

class checksTopImpl : public checksAnalyticsImpl {
 public:
  std::string by = "runtime";
  int limit = kTopRanked;

  zolva::Status Top(const Context& ctx) {
    ZOLVA_ASSIGN_OR_RETURN(rankOf rankIn, checksTopRanking(by));
    // With the limit known to be at least 1, the cast to size_t further down cannot turn a
    // negative number into a huge one. Values 0 and 21 are both refused.
    if (limit < 1 || limit > kTopRanked) return zolva::Errorf("--limit {}: must be between 1 and {}", limit, kTopRanked);
    ZOLVA_ASSIGN_OR_RETURN(checksAnalyticsResponse answer, fetch(ctx));
    std::vector<ranked> kept;
    for (const analytics::checksRawRow& raw : answer.checks) {
      auto row = analytics::decodeChecksTopRow(raw);
      // One row that does not decode fails the whole command, so a ranking is never shown with a
      // row silently dropped for that reason.
      if (!row.ok()) return Wrapf(row.error(), "decoding a check row");
      int64_t rank = rankIn(*row);
      // A rank of zero or less counts as not ranked in this ordering. The failure ordering also
      // requires a rate, since a row could not show what it was ranked by without one.
      if (rank <= 0 || (by == "failures" && !row->failure_rate)) continue;
      // raw is a reference to the element, so its address stays valid while answer.checks is
      // unchanged. Do not modify or move that vector before the output is written.
      kept.push_back({*row, &raw, rank});
    }
    // Stable, so rows with equal ranks keep the order they arrived in. With ranks 3, 0 and 1 and a
    // limit of 1, the 0 is already gone, the sort gives 1 and 3, and the cut leaves the row ranked
    // 1.
    std::stable_sort(kept.begin(), kept.end(), [](const ranked& a, const ranked& b) { return a.rank < b.rank; });
    if (kept.size() > static_cast<size_t>(limit)) kept.resize(limit);
    if (json()) {
      std::vector<const analytics::checksRawRow*> rows;
      for (const ranked& k : kept) rows.push_back(k.raw);
      // Dump quotes and escapes the word, giving a fragment such as "by":"runtime" to place beside
      // the metadata.
      PrintJSONText(analytics::checksResultJSON(answer.meta, "\"by\":" + JSONValue(by).Dump(), "checks", rows));
      // The print call yields no status here, so the stream's state is what reveals a failed
      // write.
      return Out.good() ? OkStatus() : NewError("writing the output failed");
    }
    // Written before the empty case is handled, so the reader learns how fresh the data is even
    // when no rows follow.
    writeChecksFreshness(Out, answer.meta);
    if (kept.empty()) {
      Infof("{}\n", answer.checks.empty()
                         ? "No checks ran in the window."
                         : "No check has the 100 attempts a failure rate needs in this window; try a longer --since.");
      return OkStatus();
    }
    writeChecksTop(Out, kept);
    return OkStatus();
  }
};

std::unique_ptr<cli::Command> checksTop() {
  auto opts = std::make_shared<ChecksAnalyticsOptions>();
  // The command object itself holds the flag targets: by and limit are written straight into it
  // during parsing, and the callback then runs that same object.
  auto state = std::make_shared<checksTopImpl>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Top.Use({kAnalyticsUsage, "[--by count|runtime|failures] [--limit N]",
                         output::OutputOptions::Use({"json", "table"})}),
      "Rank checks by attempts, runtime or failure rate.");
  cmd->long_help = fmt::format(
      "Rank the organization's checks over a window: --by count ranks by how often they ran, --by runtime (the "
      "default) by how long they ran in total, --by failures by how often they failed or errored.\n\n"
      "The service ranks the {0} checks with the most attempts, the {0} with the most total runtime and the {0} "
      "with the highest failure rate, so --limit is at most {0}. Attempts count retries and partial attempts and "
      "leave cache hits out. A failure rate is (failed + errored) / attempts and exists only for a check with at "
      "least 100 attempts, so --by failures ranks only those.\n\n{1}",
      kTopRanked, kAnalyticsWindowHelp);
  cmd->example =
      "  # One repository's checks over the last seven days\n"
      "  zolva checks top --repo acme/app --since 7d\n\n"
      "  # The flakiest checks, for scripts\n"
      "  zolva checks top --by failures -o json";
  cmd->args = refuseArguments;
  cmd->disable_flags_in_use_line = true;
  addChecksAnalyticsFlags(*cmd, *opts);
  cmd->LocalFlags().StringVar(&state->by, "by", "", "runtime", "The ranking: count, runtime or failures.");
  cmd->LocalFlags().IntVar(&state->limit, "limit", "", kTopRanked,
                           fmt::format("The most checks to show; at most {}.", kTopRanked));
  cmd->run = [opts, state](cli::Command& c, const cli::Args&) -> zolva::Status {
    state->init(c, *opts, {"table", "json"});
    return state->Top(c.GetContext());
  };
  return cmd;
}

}  // namespace zolva::commands::checks
