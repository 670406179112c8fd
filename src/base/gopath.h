// Go's path package: lexical operations on slash-separated paths (UIDPs,
// registry and workspace paths), independent of the operating system, and
// the shell-pattern syntax of path.Match.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zolva::gopath {

// Go's path.Clean: repeated "/" become one, "." elements go, ".." removes
// the element before it (and is dropped at the start of a rooted path), a
// trailing "/" goes, and an empty result becomes ".".
std::string Clean(std::string_view path);

// Where a slash-separated path leads, taken from the root of a tree (a
// workspace, a checkout): to the root itself ("", ".", "./", "a/.."), to a
// place inside it, named by its cleaned form, or out of it (an absolute
// path, or one that climbs past the root with "..").
struct Placed {
  enum Kind { kRoot, kInside, kOutside };
  Kind kind = kRoot;
  std::string clean;  // Clean(path)
};
Placed PlaceInTree(std::string_view path);

// Go's path.Dir: everything up to the last "/", cleaned.
std::string Dir(std::string_view p);

// Whether `pattern` is well-formed for Go's path.Match ("*", "?", character
// classes with "^" negation and ranges, backslash escapes). Go reports a
// malformed one as "syntax error in pattern" (ErrBadPatternText).
bool ValidPattern(std::string_view pattern);
inline constexpr std::string_view kErrBadPatternText = "syntax error in pattern";

// Go's path.Match: whether the whole of `name` matches `pattern` ("*" any
// run of characters but "/", "?" one such character, "[...]" a class);
// nullopt for a malformed pattern, checked whole before matching.
std::optional<bool> Match(std::string_view pattern, std::string_view name);

}  // namespace zolva::gopath
