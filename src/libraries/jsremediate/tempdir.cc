#include "libraries/jsremediate/tempdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zolva::jsremediate {

Result<TempDir> TempDir::Make(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return NewError(ec.message());
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return NewError(std::strerror(errno));
  return TempDir(pattern);
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)Remove();
}

Status TempDir::WriteFile(std::string_view name, std::string_view data) const {
  const std::string file = path_ + "/" + std::string(name);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Errorf("write {}: {}", file, std::strerror(errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Errorf("write {}: {}", file, std::strerror(err));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return Errorf("write {}: {}", file, std::strerror(errno));
  return OkStatus();
}

Status TempDir::Remove() {
  if (path_.empty()) return OkStatus();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) return Errorf("remove {}: {}", path_, ec.message());
  path_.clear();
  return OkStatus();
}

}  // namespace zolva::jsremediate
