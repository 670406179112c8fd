// Go module paths and versions as the Go modules reference defines them:
// the path rules, canonical semantic versions and pseudo-versions, the
// major-version suffix, and the escaping of module proxy URLs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::gomod {

// "malformed module path %q: <why>" when `path` breaks the module path rules.
Status CheckPath(std::string_view path);
// The rules of a file path inside a module zip.
Status CheckFilePath(std::string_view path);

// Semantic versions with a "v": valid ones, their canonical form
// (vMAJOR.MINOR.PATCH[-pre], missing parts as 0, build metadata dropped) and
// their major version ("v2").
bool IsValidVersion(std::string_view v);
std::string Canonical(std::string_view v);
std::string Major(std::string_view v);
// The canonical form keeping a "+incompatible" marker; "" when no version.
std::string CanonicalVersion(std::string_view v);
bool IsPseudoVersion(std::string_view v);

struct PathVersion {
  std::string prefix, pathMajor;  // "example.com/m", "/v2"
  bool ok = false;
};
PathVersion SplitPathVersion(std::string_view path);

// The path is valid and the version's major version agrees with the path's
// major-version suffix; the error reads as Go's ("m/v2@v1.0.0: invalid
// version: should be v2, not v1").
Status Check(std::string_view path, std::string_view version);

// Each upper-case letter as "!" and its lower-case form.
Result<std::string> EscapePath(std::string_view path);
Result<std::string> EscapeVersion(std::string_view version);

}  // namespace zolva::gomod
