// A read-only file tree rooted at a directory: paths are relative and
// slash-separated, every element is opened below the last without
// following a link, and reads are bounded. Readers of a checkout's
// configuration share it, so none of them can follow a planted link or
// read a file without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/acting_as.h"
#include "base/result.h"

namespace zolva::files {

class TreeFS {
 public:
  enum class EntryType { kFile, kDir, kLink, kOther };
  struct Entry {
    std::string Name;
    EntryType Type = EntryType::kFile;
  };
  struct File {
    std::string Bytes;  // at most the limit asked for, plus one byte when larger
    int64_t Size = 0;   // the file's whole size
  };
  virtual ~TreeFS() = default;
  // The entries of a directory in lexical order, typed without following links.
  virtual Result<std::vector<Entry>> ReadDir(const std::string& dir) = 0;
  // Whether the path is a directory, links not followed.
  virtual bool IsDir(const std::string& path) = 0;
  // The kind of the path itself, a link not followed ("." is the root).
  virtual Result<EntryType> TypeOf(const std::string& path) = 0;
  // A regular file's first `limit` + 1 bytes; a link or another kind of
  // file is refused, naming it.
  virtual Result<File> ReadFile(const std::string& path, int64_t limit) = 0;
  // Whose rights the tree is read with.
  virtual Identity ReadsAs() const { return Identity(); }
  // The directory `dir` as a tree of its own: paths relative to it, messages
  // naming them as this tree would. The tree on disk opens it from the
  // descriptor it holds, links refused, so a walk that descends through Sub
  // opens each folder once. By default it is a view of this tree under the
  // prefix, which must outlive it.
  virtual Result<std::unique_ptr<TreeFS>> Sub(const std::string& dir);
};

// The tree below `root` on disk.
Result<std::unique_ptr<TreeFS>> OpenTreeFS(const std::string& root);

// Folders' entries as one walk of a tree read them (from its root), for a
// later walk of the same tree with the same rights to take in place of
// reading each folder again. Shared between threads; it keeps at most
// kMaxBytes of entries (a walk of more reads the rest itself), and each
// folder is taken once.
class Listings {
 public:
  static constexpr size_t kMaxBytes = size_t{8} << 20;
  void Keep(const std::string& folder, const std::vector<TreeFS::Entry>& entries, Identity as);
  std::optional<std::vector<TreeFS::Entry>> Take(const std::string& folder, Identity as);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<TreeFS::Entry>> kept_;
  std::optional<Identity> as_;  // whose rights every listing kept was read with
  size_t bytes_ = 0;
};

// A walk of a tree a level of folders at a time, each folder opened once:
// from its parent's descriptor, which the walk holds for up to
// kHeldFolders folders of the level before, else from its parent opened by
// path from the root, once for the folders of a parent in a row. A chain
// of folders however deep costs one open each, and the descriptors held
// stay few however wide a level is.
class LevelWalk {
 public:
  static constexpr size_t kHeldFolders = 32;
  // A folder of the level (its path from the root) and its entries, or why
  // they could not be read.
  using Visit = std::function<Status(const std::string& folder, Result<std::vector<TreeFS::Entry>> entries)>;

  // `known`, when given: folders another walk of the tree has listed, taken
  // without opening them.
  explicit LevelWalk(TreeFS& tree, Listings* known = nullptr) : tree_(tree), known_(known) {}
  // Reads the folders of `level`, each below a folder of the level read
  // before (or any, at the start), in order; the first error `visit`
  // returns ends it.
  Status Read(const std::vector<std::string>& level, const Visit& visit);

 private:
  TreeFS& tree_;
  Listings* known_;
  std::map<std::string, std::unique_ptr<TreeFS>> held_;  // folders of the last level read
};

}  // namespace zolva::files
