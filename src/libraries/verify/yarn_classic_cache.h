// The Yarn Classic cache's readers: package folder names and the metadata
// Yarn writes beside each unpacked package.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "libraries/verify/npm_identity.h"

namespace zolva::analyzer {

inline constexpr int64_t kYarnMetadataLimit = 1048576;

const Error& ErrInvalidYarnMetadata();  // "invalid .yarn-metadata.json"

struct yarnMetadataJSON {
  std::string Name, Version;            // of "manifest"
  std::string Integrity, PackageName;   // of "remote"
};

struct YarnClassicEntry {
  NpmPackageInfo Package;
  std::string Integrity;
  std::string DirPath;
};

bool isYarnClassicPackageDirName(std::string_view name);
// $XDG_CACHE_HOME/yarn/v6, else ~/.cache/yarn/v6; empty without a home.
std::string defaultYarnClassicCachePath();
zolva::Result<yarnMetadataJSON> parseYarnMetadataText(std::string_view data);
zolva::Result<yarnMetadataJSON> parseYarnMetadata(const std::string& path);
zolva::Result<YarnClassicEntry> entryFromMetadata(const yarnMetadataJSON& m, const std::string& dir);
zolva::Result<YarnClassicEntry> parseYarnClassicDirectory(const std::string& dir);

}  // namespace zolva::analyzer
