// Image matching: which platform images best cover the components of a
// software bill of materials, on the first-generation image-matcher API
// (it exists in one generation only). Remote errors come back unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::facade {

class Clients;

struct SBOMComponent {
  std::string Type{}, Purl{}, Name{}, Cpe{}, BomRef{}, Version{};
};

struct MatchImageOptions {
  std::string ParentID;
  std::vector<std::shared_ptr<const SBOMComponent>> SBOMComponents;  // null entries are skipped
  std::string DistName, DistVersion, Arch;                           // empty: not sent
  std::optional<std::int32_t> Count;
  std::optional<double> Threshold;
};

struct PackageWithScore {
  std::string Name;
  double Score = 0;
  std::vector<std::string> ExternalPackageNames;
};

struct ImageMatch {
  std::string ImageRef, Digest;
  double Coverage = 0;
  std::vector<PackageWithScore> SatisfiedPackages;
  std::int32_t SatisfiedCount = 0, TotalRequired = 0;
  std::vector<PackageWithScore> MissingPackages;
  std::int32_t ExtraPackages = 0;
  std::vector<PackageWithScore> ExtraPackagesWithScore;
  double SatisfiedScore = 0, MissingScore = 0, ExtraScore = 0, ProbabilityScore = 0, OverallScore = 0;
};

struct MatchResult {
  std::vector<ImageMatch> Images;
  std::int32_t TotalExternalPackages = 0;
  std::vector<std::string> RequiredApks, UnmatchedExternalPkgs;
};

// Sends the components present in `options` (none: empty options) with
// the optional members only when set; validates nothing itself.
Result<MatchResult> MatchImage(Clients& clients, const Context& ctx, const MatchImageOptions* options);

void to_json(nlohmann::ordered_json& j, const SBOMComponent& c);
void to_json(nlohmann::ordered_json& j, const PackageWithScore& p);
void to_json(nlohmann::ordered_json& j, const ImageMatch& m);
void to_json(nlohmann::ordered_json& j, const MatchResult& r);

}  // namespace zolva::platform::facade
