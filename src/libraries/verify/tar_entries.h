// Tar streams from untrusted sources (image layers, APK segments) written
// into a folder of ours: regular files and folders only, never a link,
// device or FIFO; every path kept below the folder; modes masked to 0644 or
// 0755 with no owner, set-id bit or extended attribute; entries and bytes
// counted against caps; the stream read by pull through a callback, so a
// cancelled analysis stops between blocks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/confined_dir.h"
#include "base/result.h"
#include "libraries/verify/archive_reader.h"

namespace zolva::tarentries {

// The entry's path below the extraction folder: cleaned, a leading "/"
// dropped ("/usr/lib/x.whl" is usr/lib/x.whl); none when it would leave the
// folder or is the folder itself.
std::optional<std::string> SafeRelative(std::string_view name);

// Whether `path` lies inside `dir` (the folder itself included), lexically.
bool isWithinDirectory(const std::string& path, const std::string& dir);
// `target` relative to `base` when it lies below it, else its base name:
// how findings inside an extraction folder are shown.
std::string relPath(const std::string& base, const std::string& target);

// The mode a written file gets: 0755 when any execute bit is set, else 0644.
mode_t MaskedFileMode(mode_t stored);

// A pull source for libarchive: reads up to n bytes, 0 at the end. Its
// error is kept, so callers can test the cause by kind (a size limit, a
// cancelled context).
using Pull = std::function<zolva::Result<size_t>(char* buf, size_t n)>;

class Stream {
 public:
  // The tar reader over `pull`, reading blocks of `block` bytes.
  static zolva::Result<std::unique_ptr<Stream>> Open(Pull pull, size_t block);
  archive* get() const { return a_.get(); }
  // The source's own error behind a libarchive failure, else the
  // libarchive message.
  Error Failure(std::string_view what) const;
  bool SourceFailed() const { return static_cast<bool>(sourceErr_); }

 private:
  Stream() = default;
  static la_ssize_t onRead(archive*, void* self, const void** out);
  Pull pull_;
  std::string buf_;
  Error sourceErr_;
  archivereader::ArchivePtr a_;
};

// An entry or byte cap reached: the extraction stops (other entry
// failures only skip the entry).
class LimitError : public ErrorNode {
 public:
  explicit LimitError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

struct Limits {
  int64_t maxEntries = 0;  // entries written (files and folders); 0: none
  // Takes n bytes from a shared allowance; false once it is spent.
  std::function<bool(int64_t)> charge;
};

// Writes entries below one folder; folders made once are remembered, so a
// layer of many files costs about as many system calls as tar's own.
class Writer {
 public:
  static zolva::Result<Writer> Open(const std::string& root, Limits limits);
  const std::string& root() const { return dir_.root(); }
  // The current entry of `a` as a regular file at `rel` (the parents made
  // 0755): its content copied, its mode masked, `size_hint` its stored size.
  Status WriteFile(archive* a, const std::string& rel, mode_t stored_mode, int64_t size_hint);
  Status MakeDir(const std::string& rel);
  int64_t entries() const { return entries_; }

 private:
  Writer(files::ConfinedDir dir, Limits limits) : dir_(std::move(dir)), limits_(std::move(limits)) {}
  Status count();
  Status makeParents(const std::string& rel);
  files::ConfinedDir dir_;
  Limits limits_;
  int64_t entries_ = 0;
  std::unordered_set<std::string> made_;
  std::string buf_;  // one copy buffer for every file
};

}  // namespace zolva::tarentries
