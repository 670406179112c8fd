/*
 * Offers a token file as an identity source: Enabled only checks that the path can be statted, and
 * Provide reads it afresh with a size limit, ignoring the audience.
 */
#include "commands/ambient_filesystem.h"

#include <sys/stat.h>

#include "base/files.h"

namespace zolva::ambient {

bool FilesystemProvider::Enabled(const Context&) const {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> FilesystemProvider::Provide(const Context&, const std::string&) const {
  return files::ReadBounded(path, files::kMaxSettingsFileBytes, files::Confinement::UserOwn());
}

}  // namespace zolva::ambient
