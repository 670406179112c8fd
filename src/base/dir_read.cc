/*
 * Reads an open descriptor in bounded chunks, and builds a folder path one prefix at a time from
 * the top, the first real failure ending either job with an error.
 */
#include "base/dir_read.h"
#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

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
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::For(dir, Step::kInside));
  for (size_t at = 1; at <= dir.size(); ++at) {
    // For /a/b the prefixes tried are /a and /a/b; starting at 1 keeps a leading slash from giving
    // an empty one.
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), mode) == 0) continue;
    // Saved at once, as stat below may overwrite errno.
    int err = errno;
    // Something already there must be a folder (or lead to one).
    struct stat st;
    if (err == EEXIST && (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) err = ENOTDIR;
    if (err != EEXIST) return SystemError(fmt::format("creating {}: {}", part, std::strerror(err)), err);
  }
  return OkStatus();
}

}  // namespace zolva::files
