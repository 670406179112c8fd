// The answer of the Vuziv analytics API (its freshness record and its rows
// kept as received) and the Retry-After header of its busy answers. Member
// names match regardless of case; unknown members are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/duration.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace zolva::analytics {

struct checksAnalyticsWindow {
  Time from, to;
  std::string repo;
};

struct checksAnalyticsMeta {
  checksAnalyticsWindow window;
  Time generatedAt;
  std::optional<Time> snapshotTime;
  std::optional<Time> pendingSince;
  bool rewriting = false;
};

// One row of the answer: its text as received with the white space between
// tokens removed (numbers and escapes as the service wrote them), and its
// value (never null; shared so that the header needs no JSON library).
struct checksRawRow {
  std::string text;
  std::shared_ptr<const nlohmann::ordered_json> value;
};

// A row of `checks`: one check's attempts, runtime, failure rate and ranks.
struct checksTopRow {
  std::string job_ref, name;
  int64_t attempts = 0, failed = 0, errored = 0, partial_attempts = 0, timed_attempts = 0;
  std::optional<double> runtime_seconds, failure_rate;
  int64_t count_rank = 0, runtime_rank = 0, failure_rank = 0;
};

// A row of `trends`: one check's durations over one hour.
struct checksTrendRow {
  std::string job_ref, hour;
  int64_t samples = 0;
  std::optional<double> median_seconds, p95_seconds, p99_seconds;
};

struct checksAnalyticsResponse {
  checksAnalyticsMeta meta;
  std::vector<checksRawRow> checks;
  std::vector<checksRawRow> trends;
};

// The answer's object; member names match regardless of case, unknown ones
// are ignored.
Result<checksAnalyticsResponse> parseChecksAnalyticsResponse(std::string_view body);
// The meta's members, to be extended by the command's own.
nlohmann::ordered_json checksMetaJSON(const checksAnalyticsMeta& meta);
// The meta's object with `extra` (compact JSON members, "" for none) and a
// list of raw rows under `key` appended: one line of compact JSON.
std::string checksResultJSON(const checksAnalyticsMeta& meta, const std::string& extra, const std::string& key,
                             const std::vector<const checksRawRow*>& rows);
// The typed members of a row: absent and null leave a field as it is; a
// row that is not an object, or a member of another type, fails.
Result<checksTopRow> decodeChecksTopRow(const checksRawRow& row);
Result<checksTrendRow> decodeChecksTrendRow(const checksRawRow& row);

// The wait a Retry-After value asks for at `now`, and whether it is usable.
std::pair<Duration, bool> checksRetryAfter(std::string_view value, std::chrono::system_clock::time_point now);
// One of HTTP's three date forms, as seconds since 1970.
std::optional<int64_t> parseHTTPDate(std::string_view text);

}  // namespace zolva::analytics
