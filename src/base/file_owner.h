// Who owns what the program made: for root acting on another account's
// behalf (base/user_folder). Part of the file helpers (files.h), with the
// same confinements.
#pragma once

#include <string>
#include <sys/types.h>

#include "base/files.h"
#include "base/result.h"

namespace zolva::files {

// Gives the folder or file `path` (the entry itself: a link there is
// refused, ELOOP) to `uid`:`gid`, for what root makes in another account's
// folder on that account's behalf. A file with a second name is refused
// (EPERM), so a hard link placed there passes no other file to the
// account; so is anything but a folder or a regular file.
Status ChownConfined(const std::string& path, uid_t uid, gid_t gid, const Confinement& confinement);

}  // namespace zolva::files
