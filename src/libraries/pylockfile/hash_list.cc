/*
 * Updates a plain list of hashes from a package's files, by replacement or by adding what is
 * missing, and reports whether it changed.
 */
#include "libraries/pylockfile/hash_list.h"

#include <algorithm>

#include "libraries/pylockfile/wheel_match.h"

namespace zolva::pylockfile {

bool ApplyHashList(std::vector<std::string>& hashes, const std::vector<PyFile>& files, bool replace) {
  if (replace) {
    std::vector<std::string> next;
    next.reserve(files.size());
    for (const PyFile& f : files)
      if (HasDigest(f)) next.push_back(f.Hash);
    // Order counts in this comparison: the same hashes in another order are a change.
    if (next.empty() || next == hashes) return false;
    hashes = std::move(next);
    return true;
  }
  bool appended = false;
  for (const PyFile& f : files) {
    // Searches the growing list, so a hash repeated among the files is added once.
    if (!HasDigest(f) || std::find(hashes.begin(), hashes.end(), f.Hash) != hashes.end()) continue;
    hashes.push_back(f.Hash);
    appended = true;
  }
  return appended;
}

}  // namespace zolva::pylockfile
