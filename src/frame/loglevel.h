// Log levels of the structured logger: DEBUG -4, INFO 0, WARN 4, ERROR 8,
// with names that carry a signed offset for other values ("INFO+2").
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/flag.h"

namespace zolva::loglevel {

inline constexpr int kDebug = -4;
inline constexpr int kInfo = 0;
inline constexpr int kWarn = 4;
inline constexpr int kError = 8;

// "DEBUG", "INFO", "WARN", "ERROR", or the nearest lower name with an offset.
std::string Name(int level);
// Case-insensitive names with an optional signed offset ("warn", "ERROR-2").
Result<int> Parse(std::string_view text);

// The process-wide threshold, read at every record (a change applies at once).
std::atomic<int>& Threshold();

// A flag value writing the threshold.
std::unique_ptr<cli::Value> NewFlagValue(std::atomic<int>* level);

}  // namespace zolva::loglevel
