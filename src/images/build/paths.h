// Finding a configuration file where its path points or under one of the
// include folders.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace zolva::build {

// The path itself when it exists (relative to the working directory), else
// the first include folder joined with it under which it exists; otherwise
// the "file does not exist" error (ENOENT).
Result<std::string> ResolvePath(const std::string& path, const std::vector<std::string>& includePaths);

// Whether `path` is `dir` or lies below it, comparing whole path elements
// (/a/b holds /a/b/c, not /a/bc). Both are absolute and clean.
bool PathContains(const std::string& dir, const std::string& path);

}  // namespace zolva::build
