// File helpers. User files are replaced atomically: a temporary file beside
// the target, then a rename, so a failure never leaves a half-written file.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace zolva::files {

Result<std::string> ReadFile(const std::string& path);

// Writes `data` to `path` atomically. An existing file keeps its permission
// bits; a new one gets `new_mode` (less the umask).
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode = 0644);

bool Exists(const std::string& path);

}  // namespace zolva::files
