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
