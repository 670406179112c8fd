// Text as a tool that mistakes its encoding writes it: UTF-8 read as
// Latin-1 and written as UTF-8 again, so each byte of a character above
// U+007F becomes a character of its own, U+0080 to U+009F among them.
#pragma once

#include <string>
#include <string_view>

namespace zolva::testing {

inline std::string EncodedTwice(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace zolva::testing
