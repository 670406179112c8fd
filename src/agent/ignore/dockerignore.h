// The build context's ".dockerignore" rules as Docker applies them: each
// line trimmed and cleaned (a leading "/" or "./" means the context's
// top), "*", "?", "[...]" (negated by "^") and "\" escapes as Go's path
// patterns have them, "**" spanning folders wherever it stands, later
// patterns overriding earlier ones, a "!" pattern taking a path back in,
// and a path excluded when it or any folder above it is.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::agent::ignore {

class IgnoreMatcher {
 public:
  IgnoreMatcher();
  ~IgnoreMatcher();
  IgnoreMatcher(IgnoreMatcher&&) noexcept;
  IgnoreMatcher& operator=(IgnoreMatcher&&) noexcept;

  // The patterns compiled once; a malformed one is refused.
  static Result<IgnoreMatcher> FromPatterns(const std::vector<std::string>& lines);

  // `path` is relative to the context, "/"-separated.
  Result<bool> Matches(std::string_view path) const;
  // Only `path` itself, for a walk that already tested (and entered) every
  // folder above it: valid when there are no exclusions.
  bool MatchesSelf(std::string_view path) const;
  // For a walk: `parent` holds which patterns matched the folder above
  // or any folder above that (empty at the root); `hits` receives the
  // same for `path`, so each entry costs one match.
  bool MatchesUnder(std::string_view path, const std::vector<bool>& parent, std::vector<bool>& hits) const;
  bool HasExclusions() const;
  bool Empty() const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> c_;
};

// The context's ".dockerignore"; a missing file gives a matcher without
// patterns.
Result<IgnoreMatcher> NewIgnoreMatcher(const std::string& context_dir);
// Every line that is not empty and does not begin with "#", as written (a
// byte-order mark before the first dropped); a line over 64 KiB, a file
// over 16 MiB and anything but a regular file are errors.
Result<std::vector<std::string>> readDockerignore(const std::string& path);

// One cleaned pattern as a regular expression that matches what Docker's
// matcher matches.
std::string patternRegexp(std::string_view pattern);

}  // namespace zolva::agent::ignore
