/*
 * Converts between Unix seconds and RFC 3339 text through the Time helpers of timefmt.
 */
#include "base/rfc3339.h"

#include <ctime>

#include "base/timefmt.h"

namespace zolva::rfc3339 {

Result<int64_t> Parse(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(Time t, ParseRFC3339(text));
  return t.sec;
}

std::string FormatUTC(int64_t unix_seconds) {
  return FormatRFC3339(TimeFromUnix(unix_seconds));
}

std::string FormatLocal(int64_t unix_seconds) {
  Time t = TimeFromUnix(unix_seconds);
  std::time_t secs = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Only the offset used for printing changes, not the instant; if localtime_r fails, it stays as
  // TimeFromUnix set it.
  if (::localtime_r(&secs, &tm)) t.offset_seconds = static_cast<int>(tm.tm_gmtoff);
  return FormatRFC3339(t);
}

}  // namespace zolva::rfc3339
