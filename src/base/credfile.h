// Credential files of other tools (.npmrc and the like): readable and
// writable by the owner alone, and rewritten in place, so the file keeps its
// identity: hard links see the new contents, and a folder the user cannot
// write to is no obstacle. The file is never emptied first (a write a
// file-size limit or a full disk stops leaves the old contents), and the old
// contents are kept in memory and written back when the new ones cannot be.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"

namespace zolva::credfile {

// An existing file larger than this is never replaced.
inline constexpr size_t kMaxSize = 4194304;

// Refuses a path that is a symbolic link, as Write does before anything
// is opened; a path that cannot be looked at (a missing file) is fine.
Status RefuseLink(const std::string& path);

// Rewrites `path` with `contents`, mode 0600, creating it when missing (the
// folder must exist, reached as `confinement` allows). A path that is a
// symbolic link is refused before anything is opened, and the open itself
// follows no link.
Status Write(const std::string& path, std::string_view contents, const files::Confinement& confinement);

// The same, but a link at `path` is followed as `confinement` allows: its
// target gets the contents and the owner-only mode.
Status WriteFollowingSymlinks(const std::string& path, std::string_view contents, const files::Confinement& confinement);

}  // namespace zolva::credfile
