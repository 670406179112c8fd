// A stream over a file opened through the files helpers (CreateConfined),
// for writers that log line by line: the place of std::ofstream, which
// would open its path itself, links and all.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/files.h"

namespace zolva::files {

class FileStream : public std::ostream {
 public:
  FileStream(UniqueFd fd, std::string path);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  bool is_open() const { return buf_.fd.valid(); }
  // Flushes and closes; an error names the file.
  Status Close();

 private:
  struct Buf : std::streambuf {
    UniqueFd fd;
    std::string path;
    char data[8192];
    bool failed = false;
    Buf(UniqueFd f, std::string p);
    int_type overflow(int_type c) override;
    int sync() override;
    bool drain();
  };
  Buf buf_;
};

// `path` opened for writing as CreateConfined does (`flags` such as O_TRUNC
// or O_APPEND), as a stream.
Result<std::shared_ptr<FileStream>> OpenStream(const std::string& path, int flags, mode_t mode,
                                               const Confinement& confinement);

}  // namespace zolva::files
