/*
 * Checks a value byte by byte before wrapping it as a CheckedHeaderValue; Field and Bearer both
 * end in Of, so the byte rule and the recording of credentials sit in one place.
 */
#include "base/header_value.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/header_key.h"
#include "base/secret_mask.h"

namespace zolva {

const Error& ErrHeaderValue() {
  static const Error e = NewError("refused as a header");
  return e;
}

size_t FirstUnsafeHeaderByte(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c > 0x7e) return i;
  }
  return std::string_view::npos;
}

// An empty value passes. The value is remembered for masking only after the check, and before the
// caller can send it.
Result<CheckedHeaderValue> CheckedHeaderValue::Of(std::string_view name, std::string_view value) {
  size_t at = FirstUnsafeHeaderByte(value);
  if (at != std::string_view::npos) {
    return WrapText(ErrHeaderValue(),
                    fmt::format("the value of header {} holds byte 0x{:02x} at offset {}, which no header may carry",
                                name, static_cast<unsigned char>(value[at]), at));
  }
  // A library's trace may print what leaves as a header.
  if (secretmask::IsCredentialHeader(name)) secretmask::RememberHeaderValue(value);
  return CheckedHeaderValue(std::string(value));
}

Result<CheckedHeaderValue> CheckedHeaderValue::Field(std::string_view name, std::string_view value) {
  if (!gotext::IsToken(name)) {
    // The name is quoted because it may hold control bytes itself.
    return WrapText(ErrHeaderValue(), fmt::format("{} is no header name", gotext::Quote(name)));
  }
  return Of(name, value);
}

// The check covers the prefix too, so offsets in a refusal count its 7 bytes: a bad first token
// byte is reported at offset 7.
Result<CheckedHeaderValue> CheckedHeaderValue::Bearer(std::string_view token, std::string_view name) {
  std::string value = "Bearer ";
  value.append(token);
  return Of(name, value);
}

}  // namespace zolva
