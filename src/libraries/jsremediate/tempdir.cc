/*
 * Creates, fills and deletes a private temporary folder, with the stored path as the mark of
 * ownership: while it is non-empty, the folder is still to be removed.
 */
#include "libraries/jsremediate/tempdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/files.h"

namespace zolva::jsremediate {

Result<TempDir> TempDir::Make(const std::string& prefix) {
  ZOLVA_ASSIGN_OR_RETURN(std::string made, files::MakePrivateTempDir(prefix));
  return TempDir(made);
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)Remove();
}

Status TempDir::WriteFile(std::string_view name, std::string_view data) const {
  const std::string file = path_ + "/" + std::string(name);
  Result<files::UniqueFd> fd = files::CreateConfined(file, O_WRONLY | O_EXCL, 0600, files::Confinement::OwnTemporary());
  if (!fd.ok()) return Wrapf(fd.error(), "write {}", file);
  ZOLVA_RETURN_IF_ERROR(files::WriteAll(fd->get(), data, file));
  // Closing by hand, after release so that the descriptor is closed once, lets a late write error
  // reach the caller.
  if (::close(fd->release()) != 0) return Errorf("write {}: {}", file, std::strerror(errno));
  return OkStatus();
}

Status TempDir::Remove() {
  if (path_.empty()) return OkStatus();
  // A failed removal keeps the path, so the destructor tries again.
  ZOLVA_RETURN_IF_ERROR(files::RemoveAllConfined(path_, files::Confinement::OwnTemporary()));
  path_.clear();
  return OkStatus();
}

}  // namespace zolva::jsremediate
