#include "base/rfc3339.h"

#include <chrono>

#include "base/timefmt.h"

namespace zolva::rfc3339 {

Result<int64_t> Parse(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(Time t, ParseRFC3339(text));
  return std::chrono::floor<std::chrono::seconds>(t.utc).time_since_epoch().count();
}

std::string FormatUTC(int64_t unix_seconds) {
  return FormatRFC3339(TimeFromSys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
}

}  // namespace zolva::rfc3339
