// Glob patterns over "/"-separated paths: "*" and "?" stay within one
// segment, "[...]" is a character class ("!" or "^" negates, ranges with
// "-"), "{a,b}" alternatives (nested too), "**" as a whole segment spans any
// number of segments (none included), and "\" escapes the next character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::agent::ignore {

class Glob {
 public:
  // Fails with "invalid pattern: ..." on an unclosed class or brace, or
  // when the braces expand to too many alternatives.
  static Result<Glob> Compile(std::string_view pattern);
  bool Match(std::string_view path) const;

 private:
  // Each alternative after brace expansion, split into segments.
  std::vector<std::vector<std::string>> alternatives_;
};

// One segment's match: "*", "?", classes and escapes, never crossing "/".
bool MatchSegment(std::string_view pattern, std::string_view name);

}  // namespace zolva::agent::ignore
