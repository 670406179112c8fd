// The answer of the Vuziv analytics API (its freshness record and its rows
// kept as received) and the Retry-After header of its busy answers. Member
// names match regardless of case; unknown members are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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
// tokens removed (numbers and escapes as the service wrote them), and its value.
struct checksRawRow {
  std::string text;
  nlohmann::ordered_json value;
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
// The member named `key` regardless of case, the last one when several
// are; null when absent.
const nlohmann::ordered_json* checksMember(const nlohmann::ordered_json& object, std::string_view key);
// Typed reads of a member: absent and null leave the value; another type fails.
Status checksReadString(const nlohmann::ordered_json& object, std::string_view key, std::string& out);
Status checksReadInt(const nlohmann::ordered_json& object, std::string_view key, int64_t& out);
Status checksReadFloat(const nlohmann::ordered_json& object, std::string_view key, std::optional<double>& out);

// The wait a Retry-After value asks for at `now`, and whether it is usable.
std::pair<Duration, bool> checksRetryAfter(std::string_view value, std::chrono::system_clock::time_point now);
// One of HTTP's three date forms, as seconds since 1970.
std::optional<int64_t> parseHTTPDate(std::string_view text);
// strconv.Atoi: an optional sign and decimal digits that fit 64 bits.
std::optional<int64_t> atoi64(std::string_view s);

}  // namespace zolva::analytics
