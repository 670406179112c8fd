// Go's time.Duration text: ParseDuration accepts "1h30m", "1.5s", "300ms",
// "-2m", "0"; FormatDuration writes "1h30m0s", "1.5s", "300ms", "0s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva {

using Duration = std::chrono::nanoseconds;

Result<Duration> ParseDuration(std::string_view text);
std::string FormatDuration(Duration d);

}  // namespace zolva
