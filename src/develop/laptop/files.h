// Reading other tools' files for messages that name the file their own way:
// the failure is the system's cause alone, without the path.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace zolva::laptop {

Result<std::string> readWhole(const std::string& path);
bool isNotExist(const Error& err);

using Getenv = std::function<std::string(const std::string&)>;
std::string processEnv(const std::string& name);
// $HOME, else the password database's home; an error when neither says.
Result<std::string> homeDir(const Getenv& getenv);

}  // namespace zolva::laptop
