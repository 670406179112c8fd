// The source of a configuration: the Git repository holding a path,
// described as origin's URL (without user information), "@" and HEAD's
// commit. Repositories are opened folder by folder, never searching above
// the working directory.
#pragma once

#include <string>

#include "base/result.h"

namespace zolva::build {

// The repository holding `path` (a file or folder), looked for from its
// folder up to the working directory.
Result<std::string> ProbeDirFromPath(const std::string& path);

// The same, walking from `startDir` up to `topLevelDir` ("" is "/").
Result<std::string> ProbeDirForVCSUrl(const std::string& startDir, const std::string& topLevelDir);

}  // namespace zolva::build
