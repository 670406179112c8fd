// Asks a package manager where its cache lives without letting the folder
// the user stands in (maybe a checkout whose .yarnrc or .npmrc runs code)
// take part: the tool runs from a fresh folder in the user's own folder for
// them (files::PrivateTempRoot, never a shared temporary folder), told to
// read no configuration that folder or one above it holds, found on a
// search path pruned of project folders, with a reduced environment and
// bounded output and time.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::analyzer {

const Error& ErrToolNotFound();  // no such executable outside the project
const Error& ErrToolTimedOut();  // the 10 seconds ran out
// Not run: its folder, or the executable found, is refused by name (the
// scratch folder under a shared one, a manager inside the project).
const Error& ErrToolRefused();

// The tool's standard output.
zolva::Result<std::string> RunChildTool(const Context& ctx, const std::string& name,
                                        const std::vector<std::string>& args);

// Why `asked` ("yarn cache dir") gave no folder, for a caller that falls
// back to a default one and says so: "yarn cache dir failed: exit status
// 1: ...", "... timed out", "... was not run: refusing scratch folder ...".
// Empty for a tool that is missing: nothing failed.
std::string ToolFailure(const Error& err, std::string_view asked);

}  // namespace zolva::analyzer
