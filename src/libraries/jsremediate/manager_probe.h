// What only the project's real package manager can settle before planning:
// its release (from a corepack declaration, or asked of the executable in an
// empty folder) and the complete resolved graph of the lockfile, read so that
// a lockfile changed meanwhile makes the result stale.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/jsremediate/runner.h"

namespace zolva::jsremediate {

inline constexpr std::string_view kVersionProbePrefix = "zolva-jsremediate-version-";

Result<PlanOptions> PlanOptionsFromManager(const Context& ctx, const std::string& root, Runner* runner);

// The manager's "--version" answer in normal form, asked in a fresh empty
// folder with every home inside it.
Result<std::string> probeManagerVersion(const Context& ctx, const std::string& sourceRoot, const std::string& manager,
                                        Runner* runner);

// "major.minor.patch[-prerelease]" of "1.2.3", "pnpm@1.2.3+sha", "v1.2.3",
// "yarn 1.2.3 extra words"; build metadata dropped.
Result<std::string> normalizedManagerVersion(std::string_view text, std::string_view manager);

// The text before the first line feed, trimmed.
std::string firstOutputLine(std::string_view output);

}  // namespace zolva::jsremediate
