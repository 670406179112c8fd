// The property every extractor of outside archives keeps, whatever it is
// given: below the target folder only regular files and folders, no file
// with a set-id or group/other write bit.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fuzz_check.h"

namespace zolva::fuzz {

// A folder of its own for this fuzz program's runs, made once.
inline const std::string& WorkDir(const char* name) {
  static const std::string dir = [name] {
    std::string tmpl = std::string("/tmp/zolva-fuzz-") + name + "-XXXXXX";
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

inline void RequirePlainTree(const std::string& target) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    Require(::lstat(it->path().c_str(), &st) == 0, "written entries can be inspected");
    Require(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), "only files and folders are made");
    if (S_ISREG(st.st_mode)) Require((st.st_mode & 07022) == 0, "no set-id or shared write bit");
  }
}

}  // namespace zolva::fuzz
