// The user's own configuration file, found in their folders (not named by
// --config or ZOLVA_CONFIG): it chooses the endpoints every token is sent
// to, so it is read only when no other user could have placed it.
#pragma once

#include <string>

#include "base/result.h"
#include "base/user_folder.h"

namespace zolva::config {

// The folder of the user's own file, as a refusal names it with the way on.
inline constexpr files::Purpose kConfigFolder = {
    "configuration folder", "set XDG_CONFIG_HOME to a folder of your own, or name a file with --config"};

// The file's bytes, when it and its folder are the user's own
// (files::ReadUserFile); a refusal names the file or folder and keeps
// EPERM. A missing file fails with ENOENT, as a read would.
Result<std::string> ReadOwnConfigFile(const std::string& path);

}  // namespace zolva::config
