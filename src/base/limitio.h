// A stream passed through up to a limit: reading past it fails with
// SizeLimitExceededError, which callers test for by kind. The source's
// extra bytes are detected by reading one byte beyond the limit, so a
// stream of exactly the limit reads to its end cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace zolva::limitio {

// One read's outcome: bytes placed in the buffer, end of input, or an error
// (with the bytes read before it).
struct ReadResult {
  size_t n = 0;
  bool eof = false;
  Error err;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult Read(char* buf, size_t size) = 0;
};

class SizeLimitExceededError : public ErrorNode {
 public:
  explicit SizeLimitExceededError(int64_t limit) : Limit(limit) {}
  std::string Message() const override;
  int64_t Limit;
};

class LimitedReader : public Reader {
 public:
  LimitedReader(Reader& source, int64_t limit) : source_(source), limit_(limit), remaining_(limit) {}
  ReadResult Read(char* buf, size_t size) override;

 private:
  Reader& source_;
  int64_t limit_;
  int64_t remaining_;
  bool exceeded_ = false;
};

inline LimitedReader NewLimitedReader(Reader& source, int64_t limit) { return LimitedReader(source, limit); }

}  // namespace zolva::limitio
