// The SBOM tests of the Python analyses: whether an SPDX document or one
// of its packages carries a mark of a Zolvane rebuild, and the APK SBOM
// database of an extracted package or image. None of these marks is
// signed: a match on the bare word is reported as an unsigned SBOM claim.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zolva::analyzer {

// Environment SBOMs are read whole; the same bound as a wheel's.
inline constexpr int64_t kSBOMLimit = 128LL << 20;

struct CreationInfo {
  std::string Created;
  std::vector<std::string> Creators;
  std::string Comment;
};

struct SBOMPackage {
  std::string Name, Version;
  nlohmann::json Supplier, Originator;
  bool RebuiltByZolvane = false;
  std::string Comment;
  std::vector<std::string> Attribution;
};

struct SBOM {
  std::optional<analyzer::CreationInfo> CreationInfo;
  std::vector<SBOMPackage> Packages;
};

struct VerificationDetail {
  std::string Field, Value, Indicator;
  // Only the bare word matched: anyone writing an SBOM can claim it.
  bool Unsigned() const;
};

zolva::Result<SBOM> parseSBOMText(std::string_view data);
zolva::Result<SBOM> parseSBOM(const std::string& path);
// The first matching creator line or comment, when any.
std::optional<VerificationDetail> sbomCreatorMatch(const SBOM& doc);
bool isSBOMCreatedByZolvane(const SBOM& doc);
std::optional<VerificationDetail> isPackageRebuiltByZolvane(const SBOMPackage& pkg);

std::vector<std::string> getPotentialParentPackages(const std::string& path);
bool isVendorDirName(std::string_view name);
std::vector<std::string> generateAPKPackageNames(const std::string& name);
std::string getBaseVersion(const std::string& version);
bool matchesSBOMFilename(std::string_view base, std::string_view apk, std::string_view version);
// The APK database's answer for one document's text: its detail, or none.
std::optional<std::string> sbomTextFromZolvaneVorlen(std::string_view data, const std::string& file_name);

}  // namespace zolva::analyzer
