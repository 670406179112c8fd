// A read-only view of a project folder for scanners. The root is opened
// once; every later read resolves its path below that descriptor without
// following links at any step, and only regular files are read, so a link
// swapped in while a scan runs cannot lead it out of the folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/confined_dir.h"
#include "base/result.h"

namespace zolva::images::tree {

enum class EntryType { kRegular, kDirectory, kOther };

struct Entry {
  std::string Name;
  EntryType Type = EntryType::kOther;  // as the entry itself is, links not followed
};

class Tree {
 public:
  static Result<Tree> Open(const std::string& root);

  // The content of the regular file `rel` (slash-separated, below the root).
  Result<std::string> ReadFile(std::string_view rel) const;
  // The entries of the directory `rel` ("." for the root), sorted by name.
  Result<std::vector<Entry>> ReadDir(std::string_view rel) const;
  // `rel` is a regular file (not a link); any failure answers false.
  bool IsRegular(std::string_view rel) const;

 private:
  explicit Tree(files::ConfinedDir dir) : dir_(std::make_shared<files::ConfinedDir>(std::move(dir))) {}
  std::shared_ptr<files::ConfinedDir> dir_;
};

// What a walk does after seeing an entry.
enum class Visit { kContinue, kSkipDir };

// Walks the tree from "." in lexical order, calling `visit` with each
// entry's slash-separated path ("." for the root, then "a", "a/b" ...).
// An error of a directory read ends the walk.
Status Walk(const Tree& tree, const std::function<Visit(const std::string& path, const Entry& entry)>& visit);

// The path's last element.
std::string_view Base(std::string_view path);
// The path's directory ("." when it has none).
std::string Dir(std::string_view path);

}  // namespace zolva::images::tree
