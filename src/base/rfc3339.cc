#include "base/rfc3339.h"

#include "base/timefmt.h"

namespace zolva::rfc3339 {

Result<int64_t> Parse(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(Time t, ParseRFC3339(text));
  return t.sec;
}

std::string FormatUTC(int64_t unix_seconds) {
  return FormatRFC3339(TimeFromUnix(unix_seconds));
}

}  // namespace zolva::rfc3339
