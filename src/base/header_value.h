// A value bound for an HTTP header or a gRPC call's metadata, built only
// from bytes both take. gRPC checks metadata itself and aborts the process
// on a byte it refuses, printing the value (a bearer token, often); curl
// sends a CR LF inside a value as a header line of its own. So every value
// that leaves as a header is made here first, and an outside value that
// would do either is refused by name instead.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva {

// What every refusal below wraps: Is(err, ErrHeaderValue()).
const Error& ErrHeaderValue();

class CheckedHeaderValue {
 public:
  // The value as it is when every byte is visible ASCII or a space
  // (0x20-0x7e): gRPC's rule for metadata, which HTTP's field values take
  // too. TAB, CR, LF, NUL, DEL and every byte from 0x80 on are refused
  // naming the header, the byte and its offset, never the value (it is
  // often a secret).
  static Result<CheckedHeaderValue> Of(std::string_view name, std::string_view value);
  // Of, for an HTTP field whose name is an outside value too: the name must
  // be an RFC 9110 token (no colon, blank or control to start a header of
  // its own).
  static Result<CheckedHeaderValue> Field(std::string_view name, std::string_view value);
  // "Bearer " and the token, for the header `name` (normally authorization).
  static Result<CheckedHeaderValue> Bearer(std::string_view token, std::string_view name = "authorization");

  const std::string& str() const { return value_; }

 private:
  explicit CheckedHeaderValue(std::string value) : value_(std::move(value)) {}
  std::string value_;
};

// The offset of the first byte a header value may not hold, or npos.
size_t FirstUnsafeHeaderByte(std::string_view value);

}  // namespace zolva
