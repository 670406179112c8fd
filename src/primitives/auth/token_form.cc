/*
 * Trims a received token and checks it byte by byte, so a refusal can name the offset (counted
 * after trimming) without quoting the token.
 */
#include "primitives/auth/token_form.h"

#include <fmt/format.h>

#include "base/gotext.h"

namespace zolva::auth {

namespace {

bool tokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/';
}

}  // namespace

const Error& ErrMalformedToken() {
  static const Error e = NewError("malformed token");
  return e;
}

Result<std::string> TokenForm(std::string_view raw) {
  std::string token = gotext::TrimSpace(raw);
  size_t end = token.size();
  while (end > 0 && token[end - 1] == '=') --end;
  for (size_t i = 0; i < token.size(); ++i) {
    auto c = static_cast<unsigned char>(token[i]);
    // Before `end` only token characters pass, after it only "=": "ab==" has end 2 and passes,
    // while "ab=c=" has end 4 and fails at offset 2.
    if (i < end ? tokenChar(c) : c == '=') continue;
    std::string why = c == '=' ? fmt::format("\"=\" at offset {} before the token's end", i)
                               : fmt::format("byte 0x{:02x} at offset {} is no token character", c, i);
    return WrapText(ErrMalformedToken(), why);
  }
  if (end == 0 && !token.empty()) return WrapText(ErrMalformedToken(), "the token is only \"=\" padding");
  return token;
}

}  // namespace zolva::auth
