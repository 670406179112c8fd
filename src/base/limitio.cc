/*
 * Caps a source by shrinking each read to what remains of the limit, probing for excess once that
 * is spent.
 */
#include "base/limitio.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace zolva::limitio {

std::string SizeLimitExceededError::Message() const {
  return fmt::format("size limit exceeded: limit is {} bytes", Limit);
}

ReadResult LimitedReader::Read(char* buf, size_t size) {
  auto exceeded = [this](size_t n) {
    exceeded_ = true;
    return ReadResult{n, false, Error(std::make_shared<SizeLimitExceededError>(limit_))};
  };
  // The probe has consumed a byte of the source, so reading on would silently skip it.
  if (exceeded_) return exceeded(0);
  ReadResult r;
  if (remaining_ <= 0) {
    r.eof = true;
  } else {
    size = std::min<size_t>(size, static_cast<size_t>(remaining_));
    r = source_.Read(buf, size);
    remaining_ -= static_cast<int64_t>(r.n);
  }
  // With limit 4 and source "abcde", a read of 4 bytes returns here; the next finds remaining_ 0,
  // sets eof and probes.
  if (!r.eof || r.err || remaining_ > 0) return r;
  // The allowance is spent: one more byte tells a longer source apart.
  char scratch;
  ReadResult probe = source_.Read(&scratch, 1);
  if (probe.n == 0) return r;
  return exceeded(r.n);
}

}  // namespace zolva::limitio
