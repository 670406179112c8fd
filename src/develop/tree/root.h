// A handle on a directory through which files are opened, examined and
// their links read by relative name. Links are followed only while they
// stay inside the directory (the kernel resolves every name beneath it), so
// a name or a planted link that leads out of the tree fails instead of
// reaching another file.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/confined_dir.h"
#include "base/result.h"

namespace zolva::tree {

// A failure with the system's error number kept, so callers can tell a
// missing file from another failure.
class PathError : public ErrorNode {
 public:
  PathError(std::string op, std::string path, int err) : op_(std::move(op)), path_(std::move(path)), err_(err) {}
  std::string Message() const override;
  int err() const { return err_; }

 private:
  std::string op_, path_;
  int err_;
};

// The error number behind a failure, else 0.
int ErrnoOf(const Error& err);
bool IsNotExist(const Error& err);

// The text every guarded open fails with when the name no longer leads to
// the file that was listed.
inline constexpr char kReplaced[] = "replaced while the tree was being read";

// An open descriptor, closed when it goes.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct DirEntry {
  std::string name;
  struct stat info {};  // the entry itself, a link not followed
};

class Root {
 public:
  static Result<Root> Open(const std::string& dir);
  Root(Root&& o) noexcept : dir_(std::move(o.dir_)), handle_(std::move(o.handle_)) {}
  Root& operator=(Root&&) noexcept = default;

  const std::string& dir() const { return dir_; }

  // The entry itself ("." for the root), a final link not followed.
  Result<struct stat> Lstat(std::string_view rel) const;
  // The entry with links followed, each staying inside the root.
  Result<struct stat> Stat(std::string_view rel) const;
  // A symbolic link's target exactly as stored.
  Result<std::string> Readlink(std::string_view rel) const;
  // The file opened for reading; a final link is followed only when
  // `follow` (and only inside the root).
  Result<File> OpenRead(std::string_view rel, bool follow) const;
  // A directory's entries in byte order of their names.
  Result<std::vector<DirEntry>> ReadDir(std::string_view rel) const;

 private:
  Root(std::string dir, files::ConfinedDir handle) : dir_(std::move(dir)), handle_(std::move(handle)) {}
  Result<File> open(std::string_view rel, int flags, bool follow, const char* op) const;

  std::string dir_;
  files::ConfinedDir handle_;
};

// The file `rel` opened through the root, when it is still the very regular
// file `listed` describes (same device and inode); else fails with
// kReplaced. Returns the file with its current information.
struct Opened {
  File file;
  struct stat info {};
};
Result<Opened> OpenUnchanged(const Root& root, std::string_view rel, const struct stat& listed);

// Reads up to `max` bytes of an open file.
Result<std::string> ReadAtMost(const File& f, size_t max);

}  // namespace zolva::tree
