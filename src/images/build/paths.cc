/*
 * Looks paths up on disk with stat, which follows symbolic links, and compares paths purely as
 * text.
 */
#include "images/build/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/gopath.h"

namespace zolva::build {

namespace {

bool statOK(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::string> ResolvePath(const std::string& path, const std::vector<std::string>& includePaths) {
  if (statOK(path)) return path;
  for (const std::string& dir : includePaths) {
    std::string candidate = gopath::Clean(dir + "/" + path);
    if (statOK(candidate)) return candidate;
  }
  return Errorf("stat {}: {}", path, std::strerror(ENOENT));
}

bool PathContains(const std::string& dir, const std::string& path) {
  // The root needs its own case: below, /etc would be tested for a slash at index 1, where it has
  // an e.
  if (dir == "/" || path == dir) return true;
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace zolva::build
