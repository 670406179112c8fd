// RFC 3339 timestamps as UTC seconds since 1970, the form signed metadata
// and protobuf JSON use for expiry and validity times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::rfc3339 {

// Accepts "2006-01-02T15:04:05Z", fractional seconds and numeric offsets.
// Fractions are dropped (times are compared at second resolution).
Result<int64_t> Parse(std::string_view text);

// "2006-01-02T15:04:05Z".
std::string FormatUTC(int64_t unix_seconds);
// The same instant in the local zone: "2006-01-02T15:04:05-07:00", or "Z"
// where the local zone is UTC.
std::string FormatLocal(int64_t unix_seconds);

}  // namespace zolva::rfc3339
