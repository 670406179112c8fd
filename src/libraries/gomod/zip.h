// Module zips: the files of a module's source directory chosen and checked
// as the Go modules reference requires, written as "<path>@<version>/..."
// entries, and the version-1 go.sum hash ("h1:") of their content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace zolva::gomod {

inline constexpr int64_t kMaxZipFile = int64_t{500} << 20;  // all files together, uncompressed
inline constexpr int64_t kMaxGoMod = int64_t{16} << 20;
inline constexpr int64_t kMaxLICENSE = int64_t{16} << 20;

struct ZipWritten {
  std::string hash;  // "h1:..." of the entries written
  int64_t files = 0;
};

// Writes the module zip of `dir` to `fd`. VCS folders, nested modules,
// vendored packages' sub-folders, links and irregular files are left out;
// a file path the rules refuse, a case-insensitive collision or a tree over
// the size limits fails it, naming each offending file.
Result<ZipWritten> CreateFromDir(const Context& ctx, int fd, std::string_view modulePath, std::string_view version,
                                 const std::string& dir);

// The "h1:" hash of the zip file at `path`.
Result<std::string> HashZip(const std::string& path);

// The hash of (name, SHA-256 hex of content) pairs, sorted here.
Result<std::string> Hash1(std::vector<std::pair<std::string, std::string>> entries);

}  // namespace zolva::gomod
