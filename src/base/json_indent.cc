#include "base/json_indent.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolva::jsonindent {

namespace {

constexpr int kMaxDepth = 512;

// The first byte from `from` that ends a string's plain stretch: a control,
// a byte of a multi-byte character, a quote or a backslash. Sixteen bytes at
// a time where SSE2 is there: large strings are most of a tool record.
size_t plainEnd(std::string_view s, size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + from;
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative, so "< 0x20" catches them too.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(x, below),
                                _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    if (int mask = _mm_movemask_epi8(stop)) {
      return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s.data())) +
             static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    p += 16;
  }
#endif
  while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
  return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s.data()));
}

class Writer {
 public:
  // `out` null: validate only.
  Writer(std::string_view in, std::string* out, int width) : in_(in), out_(out), width_(width) {}

  bool Document(int depth) {
    skipSpace();
    if (!value(depth)) return false;
    skipSpace();
    return pos_ == in_.size();
  }

 private:
  bool atEnd() const { return pos_ >= in_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(in_[pos_]); }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  void emit(std::string_view s) {
    if (out_) out_->append(s);
  }
  void emit(char c) {
    if (out_) out_->push_back(c);
  }
  void newline(int depth) {
    if (out_) out_->append("\n").append(static_cast<size_t>(depth) * static_cast<size_t>(width_), ' ');
  }

  bool value(int depth) {
    if (atEnd() || depth > kMaxDepth) return false;
    switch (peek()) {
      case '{': return container(depth, '}', true);
      case '[': return container(depth, ']', false);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool container(int depth, char close, bool members) {
    emit(in_[pos_++]);
    skipSpace();
    if (!atEnd() && peek() == static_cast<unsigned char>(close)) {
      emit(in_[pos_++]);
      return true;
    }
    for (bool first = true;; first = false) {
      if (!first) emit(',');
      newline(depth + 1);
      skipSpace();
      if (members) {
        if (atEnd() || peek() != '"' || !string()) return false;
        skipSpace();
        if (atEnd() || peek() != ':') return false;
        ++pos_;
        emit(": ");
        skipSpace();
      }
      if (!value(depth + 1)) return false;
      skipSpace();
      if (atEnd()) return false;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != static_cast<unsigned char>(close)) return false;
      ++pos_;
      newline(depth);
      emit(close);
      return true;
    }
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    emit(word);
    return true;
  }

  bool digits() {
    size_t from = pos_;
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > from;
  }

  bool number() {
    size_t from = pos_;
    if (!atEnd() && peek() == '-') ++pos_;
    if (atEnd()) return false;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    // As common readers do, a number must be finite as a double, or the laid
    // out text would be one they refuse.
    std::string digitsText(in_.substr(from, pos_ - from));
    if (!std::isfinite(std::strtod(digitsText.c_str(), nullptr))) return false;
    emit(digitsText);
    return true;
  }

  int hex4() {
    if (pos_ + 4 > in_.size()) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = in_[pos_ + static_cast<size_t>(i)];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    pos_ += 4;
    return v;
  }

  // After the backslash: one escape, a surrogate pair as a whole.
  bool escape() {
    if (atEnd()) return false;
    char c = in_[pos_++];
    if (std::strchr("\"\\/bfnrt", c) != nullptr && c != '\0') return true;
    if (c != 'u') return false;
    int unit = hex4();
    if (unit < 0) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    if (in_.substr(pos_, 2) != "\\u") return false;
    pos_ += 2;
    int low = hex4();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  // One UTF-8 sequence of two to four bytes, no overlong form, surrogate or
  // code point past U+10FFFF.
  bool utf8() {
    unsigned char b = peek();
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || b > 0xF4 || pos_ + static_cast<size_t>(len) > in_.size()) return false;
    uint32_t cp = b & (0xFF >> (len + 1));
    for (int i = 1; i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(in_[pos_ + static_cast<size_t>(i)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    pos_ += static_cast<size_t>(len);
    return true;
  }

  bool string() {
    size_t from = pos_++;
    for (;;) {
      // Plain printable ASCII is most of any string: skip it in one run.
      pos_ = plainEnd(in_, pos_);
      if (atEnd()) return false;
      unsigned char c = peek();
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (!escape()) return false;
      } else if (!utf8()) {
        return false;
      }
    }
    ++pos_;
    emit(in_.substr(from, pos_ - from));
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string* out_;
  int width_;
};

}  // namespace

bool IndentTo(std::string& out, std::string_view text, int width, int depth) {
  size_t at = out.size();
  out.reserve(at + text.size() + text.size() / 8);
  if (Writer(text, &out, width).Document(depth)) return true;
  out.resize(at);
  return false;
}

std::optional<std::string> Indent(std::string_view text, int width, int depth) {
  std::string out;
  if (!IndentTo(out, text, width, depth)) return std::nullopt;
  return out;
}

bool Valid(std::string_view text) { return Writer(text, nullptr, 0).Document(0); }

}  // namespace zolva::jsonindent
