// Whether xmllint, when installed, finds `doc` well-formed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zolva::nuget::testing {

inline bool HaveXmllint() { return std::filesystem::exists("/usr/bin/xmllint"); }

// The process id in the name keeps test processes running in parallel from overwriting each
// other's file.
inline bool XmllintAccepts(const std::string& doc) {
  std::string path = (std::filesystem::temp_directory_path() / ("nuget-lint-" + std::to_string(::getpid()) + ".xml")).string();
  // The temporary stream closes at the semicolon, so the text is on disk before xmllint opens the
  // file.
  std::ofstream(path, std::ios::binary) << doc;
  int rc = std::system(("/usr/bin/xmllint --noout " + path + " 2>/dev/null").c_str());
  std::filesystem::remove(path);
  return rc == 0;
}

}  // namespace zolva::nuget::testing
