#include "base/dir_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zolva::files {

Result<std::string> ReadUpTo(int fd, size_t max) {
  std::string bytes;
  char buf[1 << 16];
  while (bytes.size() < max) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NewError(std::strerror(errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

Status MkdirAll(const std::string& dir, mode_t mode) {
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
      return Errorf("creating {}: {}", part, std::strerror(errno));
  }
  return OkStatus();
}

}  // namespace zolva::files
