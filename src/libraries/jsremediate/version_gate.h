// The release gate before a synchronisation: the planned manager release
// must be one that rewrites lockfiles faithfully for its variant, and the
// manager that will run in the staged copy must be exactly that release.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/jsremediate/runner.h"

namespace zolva::jsremediate {

Status validateManagerCapability(std::string_view variant, std::string_view version);
Status verifyManagerVersion(const Context& ctx, Runner* runner, const Plan& staged);

// "synchronize <lockfile> with <command>: <err>: " and the end of what the
// command printed (`output`).
Error commandFailure(const std::string& lockfile, const Error& err, const Command& command, std::string_view output);

}  // namespace zolva::jsremediate
