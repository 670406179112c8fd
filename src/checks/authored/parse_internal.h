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
// sizes, the authored paths left out with the rule that does, the folders
// it did not enter with why, and whether it read the root's .zolvane/
// alone (RootConfigurationOnly).
struct walkedFiles {
  std::map<std::string, std::string> files;
  std::map<std::string, int64_t> sizes;
  std::map<std::string, std::string> ignored;
  std::map<std::string, std::string> unwalked;
  bool rootOnly = false;

  size_t Bytes() const;
};
// The walk ParseFS parses (fs.cc).
zolva::Result<walkedFiles> walkFS(FS& fs, Repository* repository);
// Parses what the walk read, naming the subtree files a root-only read
// would leave out.
Result parseWalked(walkedFiles walked, const std::vector<Option>& options);

}  // namespace zolva::authored
