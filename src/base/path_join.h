// Joins a path read from file contents below a trusted directory. The second
// path can never replace the first (absolute, drive-letter, UNC or "~" home
// forms) nor climb out of it with "..".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::paths {

// True for "/x", "\\x", "C:/x", "C:\x" and "~" or "~/x" / "~\x".
bool ReplacesBase(std::string_view rel);

// The slash-cleaned `rel`, refused when it is empty, replaces the base or,
// once cleaned, climbs above it. Backslashes count as separators, so a
// Windows-style "..\\x" is caught as well.
Result<std::string> CleanWithin(std::string_view rel);

// `base` + "/" + CleanWithin(rel); `rel` equal to "." gives `base`.
Result<std::string> JoinWithin(std::string_view base, std::string_view rel);

}  // namespace zolva::paths
