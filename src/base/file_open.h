// Opens for callers that look at what they opened themselves: the kind of
// file, its identity against an earlier look, a terminal. Part of the file
// helpers (files.h), with the same confinements.
#pragma once

#include <string>

#include "base/files.h"
#include "base/result.h"

namespace zolva::files {

// Opens `path` for reading without blocking and without taking a terminal,
// whatever kind of file it is, its links followed as `confinement` allows.
// The descriptor stays non-blocking: the caller fstats it and decides.
Result<UniqueFd> OpenAnyForRead(const std::string& path, const Confinement& confinement);

// The process's controlling terminal (/dev/tty), for reading and writing,
// without making it one.
Result<UniqueFd> OpenTerminal();

// The folder `name` (one component) of the open folder `dir`, a link
// there never followed (ELOOP or ENOTDIR).
Result<UniqueFd> OpenChildDir(const UniqueFd& dir, const std::string& name);

}  // namespace zolva::files
