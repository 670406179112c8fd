#include "ui/text.h"

#include "base/sanitize.h"

#include <utf8proc.h>

namespace zolva::ui {

namespace {

// Length of the escape sequence at s[i] (CSI, OSC or a two-byte escape), or 0.
size_t escapeLength(std::string_view s, size_t i) {
  if (s[i] != '\x1b' || i + 1 >= s.size()) return 0;
  char kind = s[i + 1];
  if (kind == '[') {
    size_t j = i + 2;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
    return j < s.size() ? j - i + 1 : s.size() - i;
  }
  if (kind == ']') {
    size_t j = i + 2;
    while (j < s.size() && s[j] != '\a' && !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
    if (j >= s.size()) return s.size() - i;
    return (s[j] == '\a' ? j + 1 : j + 2) - i;
  }
  return 2;
}

int runeWidth(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : w;
}


}  // namespace

Rune DecodeRune(std::string_view s, size_t i) {
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(cp), static_cast<size_t>(n)};
}

void AppendRune(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

int Width(std::string_view text) {
  // Plain printable ASCII, the common case of table cells: one column a byte.
  bool plain = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      plain = false;
      break;
    }
  }
  if (plain) return static_cast<int>(text.size());
  int w = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t e = escapeLength(text, i)) {
      i += e;
      continue;
    }
    Rune r = DecodeRune(text, i);
    w += runeWidth(r.cp);
    i += r.len;
  }
  return w;
}

std::string Truncate(std::string_view text, int width) {
  std::string out;
  int w = 0;
  bool styled = false;
  for (size_t i = 0; i < text.size();) {
    if (size_t e = escapeLength(text, i)) {
      out.append(text.substr(i, e));
      styled = true;
      i += e;
      continue;
    }
    Rune r = DecodeRune(text, i);
    int rw = runeWidth(r.cp);
    if (w + rw > width) {
      if (styled) out += "\x1b[0m";
      return out;
    }
    w += rw;
    out.append(text.substr(i, r.len));
    i += r.len;
  }
  return out;
}

std::string HardWrap(std::string_view text, int width) {
  if (width <= 0) return std::string(text);
  std::string out;
  int w = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      out.push_back('\n');
      w = 0;
      ++i;
      continue;
    }
    if (size_t e = escapeLength(text, i)) {
      out.append(text.substr(i, e));
      i += e;
      continue;
    }
    Rune r = DecodeRune(text, i);
    int rw = runeWidth(r.cp);
    if (w + rw > width && w > 0) {
      out.push_back('\n');
      w = 0;
    }
    out.append(text.substr(i, r.len));
    w += rw;
    i += r.len;
  }
  return out;
}

std::string PadRight(std::string_view text, int width) {
  std::string out(text);
  for (int w = Width(text); w < width; ++w) out.push_back(' ');
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

// Server text goes through the one sanitiser of the program.
std::string CleanText(std::string_view text) { return style::SanitizeStripNewlines(text); }

}  // namespace zolva::ui

namespace zolva::ui {

std::string UpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Rune r = DecodeRune(text, i);
    i += r.len;
    AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r.cp))));
  }
  return out;
}

}  // namespace zolva::ui
