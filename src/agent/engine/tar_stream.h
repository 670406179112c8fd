// A tar archive read entry by entry from one of our streams, nothing
// extracted: the engine's copy-out archives and image layers.
#pragma once

#include <archive.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "oci/io.h"

namespace zolva::agent::docker {

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink, Other };
  std::string path;  // as stored
  Kind kind = Other;
  int64_t size = 0;
};

class TarStream : public oci::Reader {
 public:
  static Result<std::unique_ptr<TarStream>> Open(oci::ReaderPtr src);
  ~TarStream() override;
  // The next entry, or none at the end of the archive.
  Result<std::optional<TarEntry>> Next();
  // Reads the current entry's data.
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  TarStream() = default;
  Error archiveError(const char* what);
  static la_ssize_t onRead(archive*, void* self, const void** buf);

  oci::ReaderPtr src_;
  archive* a_ = nullptr;
  Error srcErr_;
  char block_[128 * 1024];
};

}  // namespace zolva::agent::docker
