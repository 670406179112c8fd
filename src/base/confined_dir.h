// A directory handle whose operations stay inside it: paths below the root
// are resolved without following links and never climb out through ".." or
// an absolute path. Used to publish files into a folder the user chose,
// where another process may have planted links.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace zolva::files {

class ConfinedDir {
 public:
  // Opens `root` (itself resolved normally: the user named it).
  static Result<ConfinedDir> Open(const std::string& root);

  ConfinedDir(ConfinedDir&& other) noexcept;
  ConfinedDir& operator=(ConfinedDir&& other) noexcept;
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;
  ~ConfinedDir();

  const std::string& root() const { return root_; }

  // Creates `rel` and its parents with `mode`; an existing directory is
  // fine, a link or a file in the way is an error.
  Status MkdirAll(std::string_view rel, mode_t mode) const;
  // Renames `from` to `to`, both below the root; a link at `to` is replaced,
  // never followed.
  Status Rename(std::string_view from, std::string_view to) const;
  Status Chmod(std::string_view rel, mode_t mode) const;
  Status Remove(std::string_view rel) const;
  // A descriptor of the file `rel` opened with `flags` (O_NOFOLLOW and
  // O_CLOEXEC are added); the caller closes it.
  Result<int> OpenFile(std::string_view rel, int flags, mode_t mode = 0) const;
  // A descriptor of the directory `rel` ("." for the root itself), every
  // component resolved without links; the caller closes it.
  Result<int> OpenDir(std::string_view rel) const;

 private:
  ConfinedDir(int fd, std::string root) : fd_(fd), root_(std::move(root)) {}
  struct Parent;
  Result<Parent> openParent(std::string_view rel) const;

  int fd_ = -1;
  std::string root_;
};

// The system error number behind a failure of ConfinedDir, else 0.
int ErrnoOf(const Error& err);

// `path` relative to `root` when it lies below it (lexically, after
// cleaning both); "." for the root itself.
Result<std::string> RelativeBelow(std::string_view root, std::string_view path);

}  // namespace zolva::files
