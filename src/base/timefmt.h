// Points in time with the offset they were written with, and the RFC 3339
// text forms of Go's time package.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva {

struct Time {
  std::chrono::sys_time<std::chrono::nanoseconds> utc{};
  int offset_seconds = 0;  // the zone offset the text carried (0 for "Z")
  bool set = false;        // false: the zero time, "unset"

  friend bool operator==(const Time& a, const Time& b) { return a.utc == b.utc && a.set == b.set; }
};

// RFC 3339 with optional fractional seconds ("2024-01-01T10:00:00.5+02:00").
Result<Time> ParseRFC3339(std::string_view text);
// "YYYY-MM-DD" as midnight UTC; the day must exist.
Result<Time> ParseDate(std::string_view text);
// Go's time.RFC3339 layout (seconds only) in the time's own offset.
std::string FormatRFC3339(const Time& t);
// Go's time.RFC3339Nano layout (fraction trimmed of trailing zeros).
std::string FormatRFC3339Nano(const Time& t);

Time TimeFromSys(std::chrono::sys_time<std::chrono::nanoseconds> utc);
Time Now();

}  // namespace zolva
