// Credential files of other tools (.npmrc and the like): readable and
// writable by the owner alone, never written through a symbolic link, and
// replaced in one step (a 0600 temporary file beside the target, renamed
// over it), so a failed write leaves the old contents whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::credfile {

// An existing file larger than this is never replaced.
inline constexpr size_t kMaxSize = 4194304;

// Replaces `path` with `contents`, mode 0600. A path that is a symbolic link
// is refused before anything is opened; the folder must already exist.
Status Write(const std::string& path, std::string_view contents);

}  // namespace zolva::credfile
