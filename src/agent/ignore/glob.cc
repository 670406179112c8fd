/*
 * Compiles a glob by expanding its braces into plain alternatives, each split at "/" into
 * segments, and later tests a path split the same way against them until one matches. Matching has
 * two layers: a table over whole segments that deals with "**", and a backtracking matcher for the
 * characters inside one segment. Both the compile step and the character matcher find the end of a
 * class with the same scan, so they agree on what is inside it. Syntax errors are reported while
 * compiling; matching has no way to report one.
 */
#include "agent/ignore/glob.h"

#include <algorithm>

namespace zolva::agent::ignore {
namespace {

// Far beyond any pattern a person writes; keeps "{a,b}{a,b}..." bounded.
constexpr size_t kMaxAlternatives = 1024;
// Checked before expansion. Each level of recursion in expand drops one pair of braces, so this
// also bounds its depth.
constexpr size_t kMaxPatternBytes = 4096;

Error invalid(std::string_view why) { return Errorf("invalid pattern: {}", why); }

// The end of the class that starts at `i` (the index after its "]"), or
// npos when it is not closed.
size_t classEnd(std::string_view p, size_t i) {
  // In "[!]a]" the scan passes "!" and the "]" right after it, then stops at the last "]" and
  // returns 5.
  size_t j = i + 1;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
  if (j < p.size() && p[j] == ']') ++j;  // a leading "]" is a member
  for (; j < p.size(); ++j) {
    if (p[j] == '\\') {
      ++j;
      continue;
    }
    if (p[j] == ']') return j + 1;
  }
  return std::string_view::npos;
}

// The index of the "}" closing the brace at `open`, or npos.
size_t braceEnd(std::string_view p, size_t open) {
  // The loop starts on the opening brace itself, which raises the depth to 1.
  int depth = 0;
  for (size_t j = open; j < p.size(); ++j) {
    char c = p[j];
    if (c == '\\') {
      ++j;
    } else if (c == '[') {
      // Braces inside a class do not count: in "{[}]}" the closing brace is at index 4.
      size_t e = classEnd(p, j);
      if (e == std::string_view::npos) return e;
      j = e - 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return j;
    }
  }
  return std::string_view::npos;
}

// The comma-separated pieces of a brace's inside, at its own depth.
std::vector<std::string_view> splitAlternatives(std::string_view inside) {
  // "a,{b,c}" gives "a" and "{b,c}"; the nested brace is left for the next call of expand. Empty
  // pieces are kept, so "{,x}" stands for nothing or "x".
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t j = 0; j < inside.size(); ++j) {
    char c = inside[j];
    if (c == '\\') {
      ++j;
    } else if (c == '[') {
      size_t e = classEnd(inside, j);
      if (e != std::string_view::npos) j = e - 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(inside.substr(start, j - start));
      start = j + 1;
    }
  }
  out.push_back(inside.substr(start));
  return out;
}

// Expands the first brace and leaves the rest to recursion: "a{b,c}{d,e}" becomes "ab{d,e}" and
// "ac{d,e}", which end as "abd", "abe", "acd" and "ace". Escapes stay in the text, because
// MatchSegment reads them.
Status expand(std::string_view p, std::vector<std::string>& out) {
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '[') {
      size_t e = classEnd(p, i);
      if (e == std::string_view::npos) return invalid("unclosed character class");
      i = e - 1;
      continue;
    }
    // A brace group is consumed whole below, so a "}" met here has no opening partner.
    if (c == '}') return invalid("unmatched '}'");
    if (c != '{') continue;
    size_t close = braceEnd(p, i);
    if (close == std::string_view::npos) return invalid("unclosed '{'");
    std::string prefix(p.substr(0, i));
    std::string_view suffix = p.substr(close + 1);
    for (std::string_view alt : splitAlternatives(p.substr(i + 1, close - i - 1))) {
      std::string next = prefix;
      next.append(alt);
      next.append(suffix);
      ZOLVA_RETURN_IF_ERROR(expand(next, out));
      // Tested after each alternative, so a pattern with many groups stops soon after passing the
      // limit instead of expanding fully.
      if (out.size() > kMaxAlternatives) return invalid("too many brace alternatives");
    }
    return OkStatus();
  }
  out.emplace_back(p);
  return OkStatus();
}

// Empty segments are kept: "/a" gives "" and "a". Glob::Match splits paths by the same rule, so a
// leading or doubled "/" has to appear in both.
std::vector<std::string> segments(std::string_view p) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    out.emplace_back(p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Whether the class at the start of `p` (closed, checked at compile time)
// holds `c`; `len` receives the class's length.
bool classHolds(std::string_view p, unsigned char c, size_t& len) {
  size_t end = classEnd(p, 0);
  len = end;
  size_t j = 1;
  bool negate = false;
  if (p[j] == '!' || p[j] == '^') {
    negate = true;
    ++j;
  }
  bool found = false;
  bool first = true;
  // The first member is exempt from the "]" test, as in classEnd, so "[]a]" holds "]" and "a".
  while (j < end - 1 && (first || p[j] != ']')) {
    first = false;
    unsigned char lo = p[j];
    if (lo == '\\' && j + 1 < end - 1) lo = p[++j];
    ++j;
    unsigned char hi = lo;
    // A "-" just before the closing bracket is no range: "[a-]" holds "a" and "-".
    if (j + 1 < end - 1 && p[j] == '-' && p[j + 1] != ']') {
      hi = p[j + 1];
      if (hi == '\\' && j + 2 < end - 1) hi = p[++j + 1];
      j += 2;
    }
    if (lo <= c && c <= hi) found = true;
  }
  return found != negate;
}

// Segment by segment; "**" spans any number of names. A table over
// (pattern segment, name) keeps patterns with many "**" linear in effect.
bool matchSegments(const std::vector<std::string>& pat, const std::vector<std::string_view>& names) {
  size_t P = pat.size(), N = names.size();
  // reach[n]: the first p segments can match the first n names.
  std::vector<char> reach(N + 1, 0), next(N + 1, 0);
  // No segments match no names; every other state is reached from this one.
  reach[0] = 1;
  for (size_t p = 0; p < P; ++p) {
    std::fill(next.begin(), next.end(), 0);
    if (pat[p] == "**") {
      bool any = false;
      for (size_t n = 0; n <= N; ++n) {
        any = any || reach[n];
        next[n] = any;
      }
    } else {
      for (size_t n = 0; n < N; ++n) {
        if (reach[n] && MatchSegment(pat[p], names[n])) next[n + 1] = 1;
      }
    }
    reach.swap(next);
  }
  return reach[N] != 0;
}

}  // namespace

// Remembers the latest "*" alone: it can take up whatever an earlier one could have, so going back
// further gains nothing.
bool MatchSegment(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char c = p[pi];
      if (c == '*') {
        while (pi < p.size() && p[pi] == '*') ++pi;
        // The star first takes nothing; a later mismatch comes back here and lets it take one more
        // byte.
        starP = pi;
        starS = si;
        continue;
      }
      if (c == '?') {
        ++pi;
        ++si;
        continue;
      }
      // A "[" without its end, which a direct caller can pass, is compared as a plain character.
      if (c == '[' && classEnd(p, pi) != std::string_view::npos) {
        size_t len = 0;
        if (classHolds(p.substr(pi), static_cast<unsigned char>(s[si]), len)) {
          pi += len;
          ++si;
          continue;
        }
      } else {
        char lit = c;
        size_t step = 1;
        if (c == '\\' && pi + 1 < p.size()) {
          lit = p[pi + 1];
          step = 2;
        }
        if (lit == s[si]) {
          pi += step;
          ++si;
          continue;
        }
      }
    }
    if (starP == std::string_view::npos) return false;
    pi = starP;
    si = ++starS;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The name is used up, so what remains of the pattern must have been stars.
  return pi == p.size();
}

Result<Glob> Glob::Compile(std::string_view pattern) {
  if (pattern.size() > kMaxPatternBytes) return invalid("pattern too long");
  std::vector<std::string> expanded;
  ZOLVA_RETURN_IF_ERROR(expand(pattern, expanded));
  Glob g;
  // Splitting comes after expansion, so "{a/b,c}" gives one alternative of two segments and one of
  // one.
  for (const std::string& alt : expanded) g.alternatives_.push_back(segments(alt));
  return g;
}

bool Glob::Match(std::string_view path) const {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    names.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (const auto& alt : alternatives_) {
    if (matchSegments(alt, names)) return true;
  }
  return false;
}

}  // namespace zolva::agent::ignore
