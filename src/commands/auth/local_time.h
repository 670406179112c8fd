// Times as the auth commands show them: local time in Go's default layout.
#pragma once

#include <cstdint>
#include <string>

namespace zolva::commands::authfamily {

// "2006-01-02 15:04:05[.fraction] -0700 MST" in the local zone; the fraction
// only when not zero, without trailing zeros.
std::string LocalTimeString(int64_t seconds, int32_t nanos);

}  // namespace zolva::commands::authfamily
