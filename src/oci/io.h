// Pull-based byte streams. Registry bodies, layers and tar entries are read
// through these, so nothing is buffered whole unless a caller asks for it
// (with a limit).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::oci {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `n` bytes into `buf`; 0 means the end of the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};
using ReaderPtr = std::unique_ptr<Reader>;

// Reads the whole stream; more than `limit` bytes fails with a
// SizeLimitError (after reading at most limit + 1 bytes).
Result<std::string> ReadAll(Reader& r, int64_t limit);

// Feeds every chunk to `sink` until the end of the stream.
Status Drain(Reader& r, const std::function<Status(std::string_view)>& sink);

ReaderPtr StringReader(std::string data);

// A stream that ends after `limit` bytes; one more byte fails with a
// SizeLimitError.
ReaderPtr LimitReader(ReaderPtr inner, int64_t limit);

// Decompresses gzip when the stream starts with the gzip magic, and passes
// anything else through unchanged.
ReaderPtr MaybeGunzip(ReaderPtr inner);

// Raised when a stream holds more than its limit.
class SizeLimitError : public ErrorNode {
 public:
  explicit SizeLimitError(int64_t limit) : limit_(limit) {}
  std::string Message() const override;
  int64_t limit() const { return limit_; }

 private:
  int64_t limit_;
};

}  // namespace zolva::oci
