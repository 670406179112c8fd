/*
 * Hands the configuration file to the shared user-file reader.
 */
#include "frame/config_owner.h"

#include "base/files.h"

namespace zolva::config {

Result<std::string> ReadOwnConfigFile(const std::string& path) {
  // The working folder's overlay is read under this same size cap.
  return files::ReadUserFile(path, files::kMaxSettingsFileBytes, "configuration file", kConfigFolder);
}

}  // namespace zolva::config
