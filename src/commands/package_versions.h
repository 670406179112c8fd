// The root's `packages` group: the version streams of managed packages.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace zolvane::platform::registry {
class PackageVersion;
}  // namespace zolvane::platform::registry

namespace zolva::commands {

std::unique_ptr<cli::Command> Packages();

// The EOL date plus `months` calendar months, days past the month's end
// carried into the next (2024-01-31 + 1 is 2024-03-02); empty when the date
// is empty or not YYYY-MM-DD.
std::string calculateGracePeriodEndDate(std::string_view eolDate, int months);

// The versions still inside their grace period at `now` (or without one).
std::vector<::zolvane::platform::registry::PackageVersion> filterInactiveVersions(
    std::vector<::zolvane::platform::registry::PackageVersion> versions, int graceMonths,
    std::chrono::system_clock::time_point now);

}  // namespace zolva::commands
