// The analytics client of `checks top` and `checks trends`: one GET of the
// Vuziv analytics API (two when it is busy once), its window, its answer's
// records and the header and cells both commands print. No checks context
// and no gRPC connection: the plane's analytics service is plain HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "checks/analytics/answer.h"
#include "cli/command.h"
#include "frame/httpclient.h"
#include "frame/impl.h"

namespace zolva::commands::checks {

using analytics::checksAnalyticsMeta;
using analytics::checksAnalyticsResponse;
using analytics::checksAnalyticsWindow;
using analytics::checksRetryAfter;
using analytics::parseChecksAnalyticsResponse;
using analytics::parseHTTPDate;

inline constexpr int64_t kAnalyticsBodyCap = int64_t{32} << 20;
inline constexpr size_t kAnalyticsErrorBody = 512;
inline constexpr std::chrono::seconds kAnalyticsTimeout{90};
inline constexpr std::chrono::seconds kAnalyticsMaxRetryAfter{60};

struct ChecksAnalyticsOptions {
  std::string FactsURL;
  std::string Instance;  // --parent, --group or --instance
  std::string Token;
  std::string Repo;
  std::string Since, From, To;

  void AddFlags(cli::Command& cmd);
};
// AddFlags, with --token marked sensitive.
void addChecksAnalyticsFlags(cli::Command& cmd, ChecksAnalyticsOptions& opts);

class checksAnalyticsImpl : public Impl {
 public:
  checksAnalyticsImpl();

  ChecksAnalyticsOptions* opts = nullptr;
  // Unset: httplog::Do with a 90 s limit per request.
  httplog::RoundTrip client;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<Status(const Context&, Duration)> sleep;
  std::string parent;

  void init(cli::Command& cmd, ChecksAnalyticsOptions& options, const std::vector<std::string>& formats);
  Result<std::vector<std::pair<std::string, std::string>>> query() const;
  Result<checksAnalyticsResponse> fetch(const Context& ctx);
  Result<httplog::Response> get(const Context& ctx, const std::string& url, const std::string& token) const;
  Error statusError(const httplog::Response& response, const std::string& audience) const;
  bool json() const { return OutputFormat == "json"; }
};

// The usage fragment and help paragraph of the window flags of top and trends.
inline constexpr char kAnalyticsUsage[] =
    "[--facts-url URL] [--parent ORGANIZATION_NAME | ORGANIZATION_ID] [--repo REPO] [--since DURATION | --from TIME "
    "--to TIME]";
inline constexpr char kAnalyticsWindowHelp[] =
    "The window is the 14 days ending now by default, chosen otherwise with --since or --from/--to, of at most 31 "
    "days. The window and the data's freshness are printed above the table, since ingestion runs behind the checks "
    "it reads.";

Result<Duration> parseChecksSince(std::string_view text);
// "40d" for whole days, else the duration text.
std::string checksDays(Duration d);
void writeChecksFreshness(const printable::Writer& out, const checksAnalyticsMeta& meta);
// RFC 3339 in UTC, whole seconds.
std::string checksInstant(const Time& t);
// The repository and the check's name of "repo//check"; "" and all without "//".
std::pair<std::string, std::string> checksJobRepo(std::string_view jobRef);
std::string checksSeconds(double seconds);

}  // namespace zolva::commands::checks
