// Every filter walks the text by code points; an invalid UTF-8 byte becomes
// one U+FFFD. Runs of plain ASCII are checked eight bytes at a time, and a
// text with nothing to drop is copied once, unchanged.
#include "frame/sanitize.h"

#include <cstdint>
#include <cstring>

namespace zolva::style {

bool sanitizeRune(char32_t c) {
  if (c < 0x20) return c != 0x0A;
  if (c < 0x7F) return false;
  if (c <= 0x9F) return true;
  if (c < 0xAD) return false;
  return c == 0xAD || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || c == 0x2060 ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

bool stripNewlineRune(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `p` (Go's rules: no overlongs, no surrogates,
// nothing above U+10FFFF); `width` is 1 for an invalid byte.
char32_t decode(const unsigned char* p, const unsigned char* end, int* width) {
  unsigned char b0 = p[0];
  *width = 1;
  auto cont = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (b0 < 0xC2) return kInvalid;
  if (b0 < 0xE0) {
    if (!cont(1)) return kInvalid;
    *width = 2;
    return (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (b0 < 0xF0) {
    if (!cont(1) || !cont(2)) return kInvalid;
    if (b0 == 0xE0 && p[1] < 0xA0) return kInvalid;  // overlong
    if (b0 == 0xED && p[1] > 0x9F) return kInvalid;  // surrogate
    *width = 3;
    return (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  if (b0 < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return kInvalid;
    if (b0 == 0xF0 && p[1] < 0x90) return kInvalid;
    if (b0 == 0xF4 && p[1] > 0x8F) return kInvalid;
    *width = 4;
    return (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  return kInvalid;
}

// True when none of the eight bytes is >= 0x80, < 0x20 or 0x7F.
inline bool plainWord(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  constexpr uint64_t k01 = 0x0101010101010101ULL, k80 = 0x8080808080808080ULL;
  uint64_t below20 = (w - 0x20 * k01) & ~w;
  uint64_t x = w ^ (0x7F * k01);
  uint64_t is7f = (x - k01) & ~x;
  return ((w | below20 | is7f) & k80) == 0;
}

template <bool (*Drop)(char32_t)>
std::string filter(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const unsigned char* p = begin;
  std::string out;
  bool changed = false;
  const unsigned char* kept = begin;  // start of the stretch not yet copied
  auto flush = [&](const unsigned char* upto) {
    if (!changed) {
      out.reserve(text.size());
      changed = true;
    }
    out.append(reinterpret_cast<const char*>(kept), static_cast<size_t>(upto - kept));
  };
  while (p < end) {
    if (end - p >= 8 && plainWord(p)) {
      p += 8;
      continue;
    }
    if (*p < 0x80) {
      if (Drop(*p)) {
        flush(p);
        kept = p + 1;
      }
      ++p;
      continue;
    }
    int width;
    char32_t cp = decode(p, end, &width);
    if (cp == kInvalid) {
      flush(p);
      out += "\xEF\xBF\xBD";
      kept = p + 1;
    } else if (Drop(cp)) {
      flush(p);
      kept = p + width;
    }
    p += width;
  }
  if (!changed) return std::string(text);
  out.append(reinterpret_cast<const char*>(kept), static_cast<size_t>(end - kept));
  return out;
}

bool sanitizeOrNewline(char32_t c) { return sanitizeRune(c) || stripNewlineRune(c); }

}  // namespace

std::string Sanitize(std::string_view text) { return filter<sanitizeRune>(text); }
std::string StripNewlines(std::string_view text) { return filter<stripNewlineRune>(text); }
std::string SanitizeStripNewlines(std::string_view text) { return filter<sanitizeOrNewline>(text); }

}  // namespace zolva::style
