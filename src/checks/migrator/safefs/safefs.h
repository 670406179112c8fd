// Reads of a checkout for the migrator that never follow a link: a glob of
// one folder's names, the first link on a path, and a bounded read of a
// regular file. The tree itself (files::TreeFS) opens every element below
// the last without following links; these add the refusals the migrator
// records in its ledger.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/tree_fs.h"

namespace zolva::safefs {

// Workflow and version files over this many bytes are not read.
inline constexpr int64_t kMaxFileBytes = 1 << 20;

// A read the guard refused (a link on the path, a file that is not regular,
// one over the limit, a path that leaves the tree); other errors are the
// tree's own.
class Refused : public ErrorNode {
 public:
  explicit Refused(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

// The paths "dir/name" of the entries of `dir` whose name matches the
// shell pattern of the last element of `pattern`, sorted by bytes. A
// missing folder gives none; a link in the folder's own path is refused.
Result<std::vector<std::string>> Glob(files::TreeFS& tree, const std::string& pattern);

// The first prefix of `path` (cleaned, relative) that is a symbolic link,
// the file itself included, or empty.
std::string FirstSymlink(files::TreeFS& tree, const std::string& path);

// The file's bytes. Refused: an absolute path or one that leaves the tree
// ("read <path>: invalid argument"), a link on the path ("read <link>:
// invalid argument"), a file that is not regular, or one over `limit`.
Result<std::string> ReadFile(files::TreeFS& tree, const std::string& path, int64_t limit = kMaxFileBytes);

}  // namespace zolva::safefs
