// The identity of an npm package (scope, name, version): read from a
// tarball's package.json or its file name, and checked to be a well-formed
// npm name and version before any request is built from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::analyzer {

struct NpmPackageInfo {
  std::string Name;     // without the scope
  std::string Version;
  std::string Scope;    // without "@"; empty when unscoped
  std::string FullName() const { return Scope.empty() ? Name : "@" + Scope + "/" + Name; }
  std::string Coordinates() const { return FullName() + "@" + Version; }
};

inline constexpr int64_t kPackageJSONLimit = 1 << 20;

// The base every parseNpmPackageName error wraps.
const Error& ErrInvalidNpmPackageName();

zolva::Result<NpmPackageInfo> ExtractNpmPackageInfo(const std::string& path);
zolva::Result<NpmPackageInfo> parseNpmPackageJSON(std::string_view data);
zolva::Result<NpmPackageInfo> parseNpmPackageName(std::string_view name, std::string_view version);
Status validateNpmString(std::string_view s);
std::optional<NpmPackageInfo> ExtractNpmPackageInfoFromFilename(std::string_view path);
bool looksLikeVersion(std::string_view s);
zolva::Result<std::string> computeFileSha512(const std::string& path);

}  // namespace zolva::analyzer
