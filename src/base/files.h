// File helpers. User files are replaced atomically: a temporary file beside
// the target, then a rename, so a failure never leaves a half-written file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace zolva::files {

Result<std::string> ReadFile(const std::string& path);

// A file's bytes without copying them: a regular file is mapped read-only
// (its pages stay the page cache's), anything else is read. Only for files
// replaced whole, never truncated in place, as a mapping of a file that
// shrinks faults on the lost pages. Also holds bytes already in memory.
class FileView {
 public:
  static Result<FileView> Open(const std::string& path);
  explicit FileView(std::string owned = {}) : owned_(std::move(owned)), view_(owned_) {}
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView();

  std::string_view bytes() const { return view_; }

 private:
  void release();
  std::string owned_;
  void* mapped_ = nullptr;
  size_t mapped_size_ = 0;
  std::string_view view_;
};

// Writes `data` to `path` atomically. An existing file keeps its permission
// bits; a new one gets `new_mode` (less the umask).
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode = 0644);

// The same with the temporary file named `tempPrefix` and a random part,
// in the target's folder.
Status WriteFileAtomicPrefixed(const std::string& path, std::string_view data, std::string_view tempPrefix,
                               mode_t new_mode = 0644);

// The same for content written by `fill` into the temporary file's
// descriptor (`tmp` is its name, for messages): nothing replaces `path`
// unless `fill` succeeds.
Status WriteFileAtomicWith(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                           mode_t new_mode = 0644);

// The same, but the file ends exactly `mode` whatever the old one had.
Status WriteFileAtomicWithMode(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                               mode_t mode);

// The same, but the file ends mode 0600 whatever the old one had: for
// credentials, which must never keep a wider mode from before.
Status WriteFileAtomicOwnerOnly(const std::string& path, std::string_view data);

// The same without waiting for the disk, for files in a temporary folder
// that a crash makes worthless anyway: a flush there also waits for every
// other file's pending data the file system orders before it (after a
// session that logged gigabytes, seconds).
Status WriteScratchFileOwnerOnly(const std::string& path, std::string_view data);

bool Exists(const std::string& path);

// True when `path` taken relative to `directory` can be worked out (both
// absolute or both relative) and neither is absolute nor begins with "..":
// a lexical test, which links can still defeat.
bool WithinDirectory(std::string_view path, std::string_view directory);

}  // namespace zolva::files
