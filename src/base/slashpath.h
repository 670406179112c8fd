// Go's path package rules for slash-separated paths: lexical cleaning and
// the shell-pattern syntax of path.Match.
#pragma once

#include <string>
#include <string_view>

namespace zolva::slashpath {

// Go's path.Clean: repeated "/" become one, "." elements go, ".." removes
// the element before it (and is dropped at the start of a rooted path), a
// trailing "/" goes, and an empty result becomes ".".
std::string Clean(std::string_view path);

// Whether `pattern` is well-formed for Go's path.Match ("*", "?", character
// classes with "^" negation and ranges, backslash escapes). Go reports a
// malformed one as "syntax error in pattern" (ErrBadPatternText).
bool ValidPattern(std::string_view pattern);
inline constexpr std::string_view kErrBadPatternText = "syntax error in pattern";

}  // namespace zolva::slashpath
