/*
 * Matches names without regard to case and spells header names canonically, keeping no state: one
 * byte test serves IsToken and CanonicalHeaderKey, while EqualFold compares rune by rune.
 */
#include "base/header_key.h"

#include <cstdint>

#include <utf8proc.h>

#include "base/gorune.h"

namespace zolva::gotext {

namespace {

// Both mappings are tried because a pair may meet in only one: U+03C2 and U+03C3 are both lower
// case, yet share the upper case U+03A3.
bool sameFolded(uint32_t a, uint32_t b) {
  if (a == b) return true;
  auto ia = static_cast<utf8proc_int32_t>(a), ib = static_cast<utf8proc_int32_t>(b);
  return utf8proc_tolower(ia) == utf8proc_tolower(ib) || utf8proc_toupper(ia) == utf8proc_toupper(ib);
}

// The tchar bytes of RFC 9110 tokens.
bool headerTokenByte(unsigned char c) {
  if (c >= 0x80 || c <= ' ' || c == 0x7f) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    gorune::Decoded ra = gorune::DecodeRune(a), rb = gorune::DecodeRune(b);
    if (!sameFolded(ra.rune, rb.rune)) return false;
    // The widths can differ for equal runes (the Kelvin sign takes three bytes, "k" one), so
    // unequal lengths prove nothing up front.
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
  }
  return a.empty() && b.empty();
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!headerTokenByte(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string CanonicalHeaderKey(std::string_view key) {
  for (char c : key)
    if (!headerTokenByte(static_cast<unsigned char>(c))) return std::string(key);
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only the byte after a "-" is raised: "x-REQUEST-id" becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

}  // namespace zolva::gotext
