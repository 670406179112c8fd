// The tar stream of a skill layer. The writer fixes every header byte
// (POSIX ustar, numeric fields zero-padded octal and NUL, the standard
// checksum, names split into prefix and name, a PAX record for a name
// neither field holds), so a folder always packs to the same bytes. The
// reader walks a stream held in memory: ustar, PAX names and link
// targets, GNU long names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::skills::ustar {

inline constexpr char kTypeRegular = '0';
inline constexpr char kTypeSymlink = '2';
inline constexpr char kTypeDirectory = '5';

struct Header {
  std::string name{};
  char type = kTypeRegular;
  int64_t mode = 0;  // permission bits
  int64_t size = 0;
  int64_t mtime = 0;       // seconds since the epoch
  std::string linkname{};  // a symbolic link's target
};

// The header blocks of one entry (a PAX record first when the name or the
// link target fits no ustar field), appended to `out`.
Status AppendHeader(std::string& out, const Header& h);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  // The header of one entry; the caller then appends exactly `size` bytes
  // with Write and calls EndEntry.
  Status WriteHeader(const Header& h);
  void Write(std::string_view data) { out_.append(data); }
  // Pads the entry's data to the block boundary.
  void EndEntry();
  // Two zero blocks.
  void Close();

 private:
  std::string& out_;
};

// One logical entry: PAX and GNU long-name headers are folded into it.
struct Entry {
  Header header;
  std::string_view data;  // shorter than header.size when the stream ends early
  bool truncated = false;
};

class Reader {
 public:
  explicit Reader(std::string_view stream) : s_(stream) {}
  // The reader keeps a view of the stream: a temporary would end first.
  explicit Reader(std::string&&) = delete;
  // The next entry; false at the end of the archive. An entry whose data
  // the stream cuts short is given (marked truncated) and the next call
  // fails, so a caller sees the header before the format error.
  Result<bool> Next(Entry* out);

 private:
  std::string_view s_;
  size_t pos_ = 0;
  bool cutShort_ = false;
};

// "archive/tar: invalid tar header", the format error of the reader.
const Error& ErrHeader();

}  // namespace zolva::skills::ustar
