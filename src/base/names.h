// Name shapes. The one many configuration keys share: a lower-case ASCII letter,
// then lower-case letters, digits and "-", at most `max` bytes in all.
#pragma once

#include <cstddef>
#include <string_view>

namespace zolva {

inline bool LowerDashName(std::string_view name, size_t max) {
  if (name.empty() || name.size() > max || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// One plain element of a path: ASCII letters, digits, ".", "_" and "-", and
// neither "." nor "..", so it can never climb out of or name its folder.
inline bool PlainPathElement(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace zolva
