// The root's `packages` group: the version streams of managed packages.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

#include "platform/facade/package_versions.h"

namespace zolva::commands {

std::unique_ptr<cli::Command> Packages();

// The EOL date plus `months` calendar months, days past the month's end
// carried into the next (2024-01-31 + 1 is 2024-03-02); empty when the date
// is empty or not YYYY-MM-DD.
std::string calculateGracePeriodEndDate(std::string_view eolDate, int months);

// Whether a version whose EOL date is `eolDate` is still inside its grace
// period at `now` (always when it has no readable one).
bool insideGracePeriod(std::string_view eolDate, int graceMonths, std::chrono::system_clock::time_point now);

// A version's EOL date, of the facade's record or of a generated message.
inline const std::string& eolDateOf(const platform::facade::PackageVersion& v) { return v.EOLDate; }
template <class Version>
auto eolDateOf(const Version& v) -> decltype(v.eoldate()) {
  return v.eoldate();
}

// The versions still inside their grace period at `now` (or without one).
template <class Version>
std::vector<Version> filterInactiveVersions(std::vector<Version> versions, int graceMonths,
                                            std::chrono::system_clock::time_point now) {
  std::vector<Version> kept;
  for (auto& v : versions)
    if (insideGracePeriod(eolDateOf(v), graceMonths, now)) kept.push_back(std::move(v));
  return kept;
}

}  // namespace zolva::commands
