// Existence tests of the layout detections: links followed, any failure
// answering no.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zolva::analyzer {

inline bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zolva::analyzer

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zolva::analyzer {

// The entries of a folder in byte order of their names; `ec` says why
// the folder could not be listed (what was read before stays).
inline std::vector<std::filesystem::directory_entry> sortedEntries(const std::string& dir, std::error_code& ec) {
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  return entries;
}

}  // namespace zolva::analyzer
