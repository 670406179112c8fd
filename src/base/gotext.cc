/*
 * Turns text into quoted, JSON-escaped, trimmed, split, joined or case-folded forms and parses
 * booleans and integers, keeping no state between calls. Quote has the longest path: plainEnd
 * finds a run of bytes that can be copied untouched, utf8proc decodes whatever stopped the run,
 * and isPrint decides between copying that rune and escaping it, with appendHex writing the
 * numeric escapes. FormatList builds on Join, and EnvSwitch on ToLower.
 */
#include "base/gotext.h"
#include "base/decimal.h"
#include "base/goint.h"
#include "base/gotext_print.h"

#include "base/gorune.h"

#include <cstdint>
#include <cstdlib>

#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolva::gotext {

namespace {

const char kHex[] = "0123456789abcdef";

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool isPrint(int32_t r) {
  // The space needs its own test because its category is a separator, which the switch rejects.
  // Other separators such as U+00A0 are therefore not printable, nor are control, format,
  // private-use and unassigned code points.
  if (r == ' ') return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// The first index from `i` that is not printable ASCII other than a quote
// or a backslash; sixteen bytes at a time where SSE2 is there.
utf8proc_ssize_t plainEnd(const utf8proc_uint8_t* p, utf8proc_ssize_t i, utf8proc_ssize_t n) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\');
  // Runs while sixteen bytes remain, so a load never passes the end; the byte loop below finishes
  // the tail, or does all the work without SSE2.
  while (n - i >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed compare: bytes >= 0x80 are negative, so "< 0x20" catches them too.
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, below), _mm_cmpeq_epi8(x, del)),
                                _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    // Bit k of the mask stands for byte k, so the lowest set bit is the first stop: a mask of
    // 0b101000 returns i + 3.
    if (int mask = _mm_movemask_epi8(stop)) return i + __builtin_ctz(static_cast<unsigned>(mask));
    i += 16;
  }
#endif
  while (i < n && p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') i++;
  return i;
}

// Writes the highest nibble first, zero-padded: 0x1b gives 1b with 2 digits and 001b with 4.
// Higher bits are dropped, so the caller must choose a width that holds the value.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xf];
}

}  // namespace

bool IsPrint(int32_t r) { return isPrint(r); }

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t n = static_cast<utf8proc_ssize_t>(s.size());
  utf8proc_ssize_t i = 0;
  while (i < n) {
    // Printable ASCII, most of any text, is copied a run at a time (every
    // such character is printable to Go).
    utf8proc_ssize_t run = plainEnd(p, i, n);
    // An empty run means p[i] itself is not plain, so control falls through to decode it as a
    // rune.
    if (run > i) {
      out.append(s.data() + i, static_cast<size_t>(run - i));
      i = run;
      continue;
    }
    utf8proc_int32_t r;
    utf8proc_ssize_t w = utf8proc_iterate(p + i, n - i, &r);
    // Just one byte is consumed after a failed decode, so a valid rune right behind it is still
    // recognised: the bytes ff 41 give \xff and then A.
    if (w <= 0) {  // invalid byte
      out += "\\x";
      appendHex(out, p[i], 2);
      ++i;
      continue;
    }
    std::string_view raw = s.substr(static_cast<size_t>(i), static_cast<size_t>(w));
    i += w;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (isPrint(r)) {
      out += raw;
      continue;
    }
    // Each continue here resumes the outer while loop, so a rune with a short escape does not get
    // a numeric one as well.
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
    }
    if (r < ' ' || r == 0x7f) {
      out += "\\x";
      appendHex(out, static_cast<uint32_t>(r), 2);
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, static_cast<uint32_t>(r), 4);
    } else {
      out += "\\U";
      appendHex(out, static_cast<uint32_t>(r), 8);
    }
  }
  out += '"';
  return out;
}

// Items are not quoted, so the lists {"a b", "c"} and {"a", "b", "c"} print alike; an empty list
// gives [].
std::string FormatList(const std::vector<std::string>& items) {
  return "[" + Join(items, " ") + "]";
}

std::string WebSafeJSON(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < in.size() && in[i + 1] == '\x80' &&
               (in[i + 2] == '\xa8' || in[i + 2] == '\xa9')) {
      out += in[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // Together with the loop's own increment this passes all three bytes of the sequence.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string TrimSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  auto n = static_cast<utf8proc_ssize_t>(s.size());
  utf8proc_ssize_t start = 0;
  while (start < n) {
    utf8proc_int32_t r;
    auto w = utf8proc_iterate(p + start, n - start, &r);
    // Malformed bytes end the trimming and are kept.
    if (w <= 0 || !gorune::IsSpaceRune(r)) break;
    start += w;
  }
  utf8proc_ssize_t end = n;
  while (end > start) {
    // Step back to the start of the last rune.
    utf8proc_ssize_t b = end - 1;
    while (b > start && (p[b] & 0xC0) == 0x80 && end - b < 4) --b;
    utf8proc_int32_t r;
    auto w = utf8proc_iterate(p + b, end - b, &r);
    // The decode must use exactly the bytes stepped over; a stray continuation byte or a cut-off
    // rune fails this and stays. For e3 80 80, b stops at e3 and w is 3, equal to end - b.
    if (w != end - b || !gorune::IsSpaceRune(r)) break;
    end = b;
  }
  return std::string(s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // Without this branch an empty separator would match at pos every time and the loop below would
  // never advance.
  if (sep.empty()) {
    for (char c : s) out.emplace_back(1, c);
    return out;
  }
  size_t pos = 0;
  for (;;) {
    size_t next = s.find(sep, pos);
    if (next == std::string_view::npos) {
      // The remainder is added even when empty, so "a," split on "," gives "a" and "".
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, next - pos));
    pos = next + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Bytes above 0x7F are left alone, so multi-byte UTF-8 runes stay intact and the locale has no
// influence.
std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// substr clamps the count to the text's length, so a text shorter than the prefix simply compares
// unequal.
bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool HasSuffix(std::string_view s, std::string_view suffix) {
  // The size test must come first: the unsigned subtraction would otherwise wrap and substr would
  // throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Words match exactly, so "tRUE" or " true" gives nullopt, which a caller must tell apart from
// false.
std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view w : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == w) return true;
  for (std::string_view w : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == w) return false;
  return std::nullopt;
}

std::optional<int64_t> ParseInt(std::string_view s) {
  return decimal::Parse<int64_t>(s, INT64_MIN, INT64_MAX, decimal::Sign::kPlusOrMinus);
}

bool EnvSwitch(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable comes back as a null pointer, which must become "" before it can be read as
  // text. The value is not trimmed, so "0 " counts as on.
  std::string value = ToLower(v ? v : "");
  return !(value.empty() || value == "0" || value == "false" || value == "no" || value == "off");
}

}  // namespace zolva::gotext
