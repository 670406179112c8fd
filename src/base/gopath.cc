/*
 * Cleans slash-separated paths, tells where they lead from the root of a tree, and matches names
 * against shell patterns, all on the text alone. PlaceInTree and Dir rest on Clean. Match has
 * ValidPattern walk the whole pattern first, because matchFrom and inClass then read it without
 * checking for its end. Both walks take class members through classRune, so they agree on where a
 * class ends.
 */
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
  // r is the read position. dotdot is the length of out that a ".." may not cut into: the leading
  // "/" or the ".." elements already kept. "../../a/.." ends as "../..", since a can go but the
  // two climbs stay.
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
      // A rooted out already starts with its "/", so it needs a separator only once an element
      // follows that.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

Placed PlaceInTree(std::string_view path) {
  // Clean gathers every climb past the root at the front, so looking there is enough: "a/../../b"
  // becomes "../b" and is outside, while "..b" is an ordinary name inside.
  Placed p{Placed::kInside, Clean(path)};
  if (!path.empty() && path[0] == '/') p.kind = Placed::kOutside;
  else if (p.clean == ".") p.kind = Placed::kRoot;
  else if (p.clean == ".." || p.clean.compare(0, 3, "../") == 0) p.kind = Placed::kOutside;
  return p;
}

std::string Dir(std::string_view p) {
  size_t slash = p.rfind('/');
  // The slash stays in the cut so that "/a" gives "/" and not "."; a path without a slash gives
  // ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

namespace {

// Go's getEsc: one possibly escaped rune of a character class; false for a
// malformed one. A class must not end right after it.
bool classRune(std::string_view& chunk, uint32_t* rune) {
  // A bare "-" or "]" can't be a member; written after a backslash it can.
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  const gorune::Decoded d = gorune::DecodeRune(chunk);
  if (!d.valid) return false;
  *rune = d.rune;
  chunk.remove_prefix(d.width);
  // Something must follow the member, which lets the callers read chunk[0] straight away.
  return !chunk.empty();
}

bool validClass(std::string_view& chunk) {
  if (!chunk.empty() && chunk[0] == '^') chunk.remove_prefix(1);
  for (int ranges = 0;; ++ranges) {
    // The "]" closes the class only after one member, so "[]" and "[^]" are malformed.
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

// The width of the rune at the start of `s` (1 for a malformed byte).
size_t runeWidth(std::string_view s) {
  const gorune::Decoded d = gorune::DecodeRune(s);
  return d.width > 0 ? static_cast<size_t>(d.width) : 1;
}

// Whether `rune` is in the class at the start of `chunk` (after "["); the
// pattern is known to be well-formed.
bool inClass(std::string_view& chunk, uint32_t rune) {
  bool negated = !chunk.empty() && chunk[0] == '^';
  if (negated) chunk.remove_prefix(1);
  bool matched = false;
  for (int ranges = 0;; ++ranges) {
    if (chunk[0] == ']' && ranges > 0) {
      chunk.remove_prefix(1);
      return matched != negated;
    }
    uint32_t lo = 0, hi = 0;
    classRune(chunk, &lo);
    hi = lo;
    if (chunk[0] == '-') {
      chunk.remove_prefix(1);
      classRune(chunk, &hi);
    }
    // The loop goes on after a hit, since chunk must be left just past the "]" for the rest of the
    // pattern.
    if (lo <= rune && rune <= hi) matched = true;
  }
}

bool matchFrom(std::string_view p, std::string_view s) {
  while (!p.empty()) {
    const char c = p[0];
    if (c == '*') {
      while (!p.empty() && p[0] == '*') p.remove_prefix(1);
      if (p.empty()) return s.find('/') == std::string_view::npos;
      // Tries the rest of the pattern after each possible length of the run, from none up to the
      // next "/" or the end. "*b" on "a/b" fails at i = 1, where the slash stops it. Stepping by
      // whole runes keeps a following "?" from starting inside one.
      for (size_t i = 0;; i += runeWidth(s.substr(i))) {
        if (matchFrom(p, s.substr(i))) return true;
        if (i >= s.size() || s[i] == '/') return false;
      }
    }
    if (s.empty()) return false;
    if (c == '?') {
      if (s[0] == '/') return false;
      p.remove_prefix(1);
      s.remove_prefix(runeWidth(s));
    } else if (c == '[') {
      const gorune::Decoded d = gorune::DecodeRune(s);
      p.remove_prefix(1);
      if (!inClass(p, d.rune)) return false;
      s.remove_prefix(runeWidth(s));
    } else {
      if (c == '\\') p.remove_prefix(1);
      // Literals compare byte by byte, which also covers characters of several bytes.
      if (p[0] != s[0]) return false;
      p.remove_prefix(1);
      s.remove_prefix(1);
    }
  }
  return s.empty();
}

}  // namespace

std::optional<bool> Match(std::string_view pattern, std::string_view name) {
  if (!ValidPattern(pattern)) return std::nullopt;
  return matchFrom(pattern, name);
}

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
