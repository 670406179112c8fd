// Points in time with the offset they were written with, and the RFC 3339
// text forms of Go's time package.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva {

// Held as whole seconds and nanoseconds apart: a nanosecond count spans only
// the years 1678 to 2261, and "9999-12-31T23:59:59Z" (a common "never")
// must read as what it says.
struct Time {
  int64_t sec = 0;         // UTC seconds since 1970
  int32_t nsec = 0;        // 0 to 999999999 past `sec`
  int offset_seconds = 0;  // the zone offset the text carried (0 for "Z")
  bool set = false;        // false: the zero time, "unset"

  // As a nanosecond time point, clamped to the span that can hold.
  std::chrono::sys_time<std::chrono::nanoseconds> UTC() const;

  friend bool operator==(const Time& a, const Time& b) {
    return a.sec == b.sec && a.nsec == b.nsec && a.set == b.set;
  }
};

// RFC 3339 with optional fractional seconds ("2024-01-01T10:00:00.5+02:00"),
// years 0000 to 9999.
Result<Time> ParseRFC3339(std::string_view text);
// "YYYY-MM-DD" as midnight UTC; the day must exist.
Result<Time> ParseDate(std::string_view text);
// Go's time.RFC3339 layout (seconds only) in the time's own offset.
std::string FormatRFC3339(const Time& t);
// Go's time.RFC3339Nano layout (fraction trimmed of trailing zeros).
std::string FormatRFC3339Nano(const Time& t);
// Go's default text of a time: "2006-01-02 15:04:05.999999999 -0700 MST",
// the zone named "UTC" at offset zero; the zero time for an unset one.
std::string FormatGoDefault(const Time& t);

Time TimeFromSys(std::chrono::sys_time<std::chrono::nanoseconds> utc);
Time TimeFromUnix(int64_t sec, int64_t nsec = 0);
Time Now();

}  // namespace zolva
