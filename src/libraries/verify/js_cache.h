// What the JavaScript cache, store and lockfile checks share: the kinds of
// cache, SRI parsing, the attestation subject of a bundle, the bounded
// reads of index files, and the per-package outcome assembled into one
// aggregate result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "libraries/verify/npm_identity.h"
#include "libraries/verify/records.h"

namespace zolva::analyzer {

// "npm", "pnpm", "yarn-classic" or "node_modules".
using JSCacheType = std::string;

struct sriHash {
  std::string Algo;
  std::string HexDigest;  // lower case
  friend bool operator==(const sriHash&, const sriHash&) = default;
};

struct npmCacheEntry {
  NpmPackageInfo Package;
  std::string Integrity;  // as stored
};

// One SRI token: the algorithm before the first "-", the base64 digest after it.
zolva::Result<sriHash> parseSRI(std::string_view token);
// Every decodable token of a white-space-separated SRI text, in order.
zolva::Result<std::vector<sriHash>> parseSRIAll(std::string_view text);
// The first 64 hexadecimal characters of a sha512 SRI token.
zolva::Result<std::string> truncateSRIToHex64(std::string_view sri);
// algorithm + "-" + standard base64 of the hexadecimal digest's bytes.
zolva::Result<std::string> hexToSRI(std::string_view algorithm, std::string_view hex);
// Padded standard base64, else unpadded URL-safe base64.
zolva::Result<std::string> decodeBase64Flexible(std::string_view text);
// The "sha512-…" SRI of the first sha512 subject of a bundle's statement.
zolva::Result<std::string> extractAttestationSubjectIntegrity(const std::string& bundle_path);

// The whole regular file when it holds at most `limit` bytes (read by the
// bounded reader: a pipe or a device is refused); `too_big` is the error
// for a larger one.
zolva::Result<std::string> readFileLimited(const std::string& path, int64_t limit, const Error& too_big);

// npm cache index lines.
struct indexEntry {
  NpmPackageInfo Package;
  std::string Integrity;
  int64_t Time = 0;
};
zolva::Result<indexEntry> parseIndexEntry(std::string_view line);
zolva::Result<NpmPackageInfo> extractPackageFromCacheKey(std::string_view key);
zolva::Result<std::string> extractVersionFromTarball(std::string_view stem, std::string_view full_name);
// The newest entry per package of one bucket's text (malformed lines skipped).
std::vector<npmCacheEntry> parseBucketText(std::string_view text);
zolva::Result<std::vector<npmCacheEntry>> parseBucketFile(const std::string& path);

bool isNpmCache(const std::string& dir);

// The aggregate over per-package results in discovery order: nested
// results keyed by coordinates, the mean coverage, `details` formatted with
// the count and the mean, and the indeterminate roll-up.
Result aggregatePackages(const std::vector<std::pair<std::string, Result>>& packages, std::string_view details_format);

}  // namespace zolva::analyzer

namespace zolva::analyzer {

// node_modules holding npm's hidden lockfile as a file.
bool isNodeModules(const std::string& dir);
// A pnpm 10 or 11 store, or one of its version folders.
bool isPnpmStore(const std::string& dir);
// A folder with at least one Yarn Classic package folder.
bool isYarnClassicCache(const std::string& dir);
bool isZolvaneBuiltTarballURL(std::string_view resolved, std::string_view full_name, std::string_view version);
zolva::Result<std::string> readLockfile(const std::string& path);

}  // namespace zolva::analyzer
