// Software bills of materials of images, from our own small cataloguer:
// the layers are streamed into a path index (whiteouts applied, nothing
// extracted) and the package databases found in it are read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "oci/image.h"

namespace zolva::agent::analysis {

// The name the "[exec]" announcement shows for our cataloguer.
inline constexpr const char* kCataloguerName = "zolva-sbom";

struct Package {
  std::string Name, Version, Type, PURL;
};

struct SBOM {
  std::vector<Package> Packages;  // in enumeration order
  std::set<std::string> Files;    // every regular file's path, "/usr/lib/x"
};
using SBOMPtr = std::shared_ptr<const SBOM>;

// The image's SBOM: from the local engine's export, else the registry
// (with the Docker keychain).
Result<SBOMPtr> GenerateSBOM(const Context& ctx, const std::string& ref);
// The SBOM of an image already opened.
Result<SBOMPtr> SBOMOfImage(const Context& ctx, oci::Image& image);
// The SBOM of the engine's export of one image ("docker save"), read once.
Result<SBOMPtr> SBOMOfExport(const Context& ctx, oci::ReaderPtr export_tar);

// Package databases, each from one file's bytes. The distro (os-release ID
// and VERSION_ID) goes into the package URLs.
struct Distro {
  std::string id, version;
};
Distro ParseOSRelease(const std::string& text);
std::vector<Package> ParseApkInstalled(const std::string& text, const Distro& d);
std::vector<Package> ParseDpkgStatus(const std::string& text, const Distro& d);
std::optional<Package> ParsePythonMetadata(const std::string& text);
std::optional<Package> ParsePackageJSON(const std::string& text);
// One rpm header blob as rpm's SQLite database stores it.
std::optional<Package> ParseRpmHeader(const std::string& blob, const Distro& d);
// Every package of an rpmdb.sqlite file's bytes (named `shown`).
Result<std::vector<Package>> ReadRpmSQLite(std::string bytes, const std::string& shown, const Distro& d);

struct PackageInfo {
  std::string Name, Version, Type, PURL;
};
struct PackageDiff {
  std::string Name, OriginalVersion, MigratedVersion, Type;
};
struct PackageComparison {
  bool Match = false;
  std::vector<PackageInfo> OriginalOnly, MigratedOnly;
  std::vector<PackageDiff> Different;
  std::string Summary;
};
struct FileComparison {
  bool Match = false;
  std::vector<std::string> OriginalOnly, MigratedOnly;
  std::string Summary;
};
using LibraryComparison = FileComparison;

nlohmann::json ToJSON(const PackageInfo& p);
nlohmann::json ToJSON(const PackageComparison& c);
nlohmann::json ToJSON(const FileComparison& c);

PackageComparison ComparePackages(const SBOM& original, const SBOM& migrated, const std::string& type);
FileComparison CompareFiles(const SBOM& original, const SBOM& migrated);
LibraryComparison CompareLibraries(const SBOM& original, const SBOM& migrated);
std::vector<PackageInfo> ListPackages(const SBOM& sbom, const std::string& type);
bool isLibraryPath(const std::string& path);

// SBOMs by reference for the whole process, and the references by digest.
class SBOMCache {
 public:
  using Generator = std::function<Result<SBOMPtr>(const Context&, const std::string&)>;
  using DigestFunc = std::function<Result<std::string>(const std::string& ref)>;
  // Defaults: GenerateSBOM, and the registry's digest of the reference.
  explicit SBOMCache(Generator gen = nullptr, DigestFunc digest = nullptr);

  Result<SBOMPtr> GetOrCreate(const Context& ctx, const std::string& ref);
  SBOMPtr GetByDigest(const std::string& digest) const;

 private:
  Generator gen_;
  DigestFunc digest_;
  mutable std::shared_mutex mu_;
  std::map<std::string, SBOMPtr> byRef_;
  std::map<std::string, std::string> refByDigest_;
};

// The process's cache.
SBOMCache& DefaultSBOMCache();

}  // namespace zolva::agent::analysis
