// Go's unicode/utf8 decoding rules: invalid sequences, overlong forms,
// surrogates and code points above U+10FFFF decode as U+FFFD of width 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zolva::gorune {

inline constexpr uint32_t kRuneError = 0xFFFD;

struct Decoded {
  uint32_t rune;
  size_t width;  // 0 only for empty input
  bool valid;    // false: rune is kRuneError standing for one invalid byte
};

// Go's utf8.DecodeRuneInString.
Decoded DecodeRune(std::string_view s);

// Go's unicode.IsSpace.
bool IsSpaceRune(int32_t r);

// Go's utf8.AppendRune: a surrogate or a value above U+10FFFF appends
// U+FFFD.
void AppendRune(std::string& out, uint32_t r);

// Go's utf8.ValidString.
bool ValidString(std::string_view s);

// UTF-8's byte-order mark, which an editor may put before a text.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How many bytes of byte-order mark `text` starts with: 3 or 0.
constexpr size_t ByteOrderMarkLength(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

}  // namespace zolva::gorune
