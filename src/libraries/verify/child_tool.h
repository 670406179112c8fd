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

// The tool's standard output.
zolva::Result<std::string> RunChildTool(const Context& ctx, const std::string& name,
                                        const std::vector<std::string>& args);

}  // namespace zolva::analyzer
