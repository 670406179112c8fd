// The parse entry with the files' real sizes, for a reader that reads some
// files only in part.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "checks/authored/authored.h"

namespace zolva::authored {

// `ignored`: the authored paths the walk left out, each with the rule that
// does.
Result parseFiles(const std::map<std::string, std::string>& files, const std::map<std::string, int64_t>& sizes,
                  const std::vector<Option>& options, std::map<std::string, std::string> ignored = {});

// What the walk of a checkout read: the files (path -> bytes), their real
// sizes, and the authored paths left out with the rule that does.
struct walkedFiles {
  std::map<std::string, std::string> files;
  std::map<std::string, int64_t> sizes;
  std::map<std::string, std::string> ignored;

  size_t Bytes() const;
};
// The walk ParseFS parses (fs.cc).
zolva::Result<walkedFiles> walkFS(FS& fs, Repository* repository);

}  // namespace zolva::authored
