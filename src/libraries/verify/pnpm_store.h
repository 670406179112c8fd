// The pnpm store's readers: its layouts, index file names and contents,
// and the keys of the pnpm 11 SQLite index.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libraries/verify/npm_identity.h"

namespace zolva::analyzer {

class Analyzer;

// Index files hold a package's manifest digest; none is near this size.
inline constexpr int64_t kPnpmIndexLimit = 16 << 20;

struct pnpmStoreEntry {
  NpmPackageInfo Package;
  std::string TruncatedHash;  // the first 64 hexadecimal digits of the SHA-512
};

struct PnpmLayouts {
  bool v10 = false, v11 = false, v3 = false;
};

PnpmLayouts detectPnpmStoreVersion(const std::string& dir);
std::string normalizePnpmStoreDir(const std::string& dir);
// $XDG_DATA_HOME/pnpm/store, else ~/.local/share/pnpm/store; empty without a home.
std::string defaultPnpmStorePath();
zolva::Result<pnpmStoreEntry> parsePnpmIndexFile(const std::string& path, std::string_view version);
zolva::Result<pnpmStoreEntry> parsePnpmSQLiteKey(std::string_view key);
zolva::Result<std::vector<pnpmStoreEntry>> discoverPnpmPackagesFromSQLite(Analyzer& a, const Context& ctx,
                                                                         const std::string& path);

}  // namespace zolva::analyzer
