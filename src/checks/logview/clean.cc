#include "base/sanitize.h"
#include "checks/logview/read.h"
#include "fmt/format.h"

namespace zolva::logview {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest head of at most n bytes that splits no UTF-8 sequence.
size_t runePrefix(std::string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  while (n > 0 && continuation(static_cast<unsigned char>(s[n]))) --n;
  return n;
}

// Where the longest tail of at most n bytes that splits no sequence starts.
size_t runeSuffix(std::string_view s, size_t n) {
  if (n >= s.size()) return 0;
  size_t from = s.size() - n;
  while (from < s.size() && continuation(static_cast<unsigned char>(s[from]))) ++from;
  return from;
}

}  // namespace

std::string cleanLine(std::string_view text) {
  std::string s = style::DropEscapeSequences(text);
  bool newline = false;
  if (size_t lf = s.find('\n'); lf != std::string::npos) {
    s.resize(lf);
    newline = true;
  }
  if (!s.empty() && s.back() == '\r') s.pop_back();
  if (size_t cr = s.rfind('\r'); cr != std::string::npos) s.erase(0, cr + 1);
  if (s.size() > 400) {
    const size_t head = runePrefix(s, 200);
    const size_t tail = runeSuffix(s, 200);
    s = s.substr(0, head) + fmt::format(" [... {} bytes ...] ", tail - head) + s.substr(tail);
  }
  if (newline) s.push_back('\n');
  return s;
}

}  // namespace zolva::logview
