#include "base/gopath.h"

#include <cstdint>

#include "base/gorune.h"

namespace zolva::gopath {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the "/" before the last element, which goes too.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Dir(std::string_view p) {
  size_t slash = p.rfind('/');
  return Clean(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

namespace {

// Go's getEsc: one possibly escaped rune of a character class; false for a
// malformed one. A class must not end right after it.
bool classRune(std::string_view& chunk, uint32_t* rune) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  const gorune::Decoded d = gorune::DecodeRune(chunk);
  if (!d.valid) return false;
  *rune = d.rune;
  chunk.remove_prefix(d.width);
  return !chunk.empty();
}

bool validClass(std::string_view& chunk) {
  if (!chunk.empty() && chunk[0] == '^') chunk.remove_prefix(1);
  for (int ranges = 0;; ++ranges) {
    if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
      chunk.remove_prefix(1);
      return true;
    }
    uint32_t lo, hi;
    if (!classRune(chunk, &lo)) return false;
    if (chunk[0] == '-') {
      chunk.remove_prefix(1);
      if (!classRune(chunk, &hi) || hi < lo) return false;
    }
  }
}

}  // namespace

bool ValidPattern(std::string_view pattern) {
  while (!pattern.empty()) {
    const char c = pattern[0];
    pattern.remove_prefix(1);
    if (c == '\\') {
      if (pattern.empty()) return false;
      pattern.remove_prefix(1);
    } else if (c == '[') {
      if (!validClass(pattern)) return false;
    }
  }
  return true;
}

}  // namespace zolva::gopath
