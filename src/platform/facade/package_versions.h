// The version streams of a package the platform manages, on the
// first-generation Registry service over the facade's API connection.
// Remote errors come back unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::facade {

class Clients;

struct VersionSource {
  std::string Ref, SHA;
};

struct PackageVersion {
  std::string Version;
  std::string LatestVersion;
  std::string ReleaseDate;  // YYYY-MM-DD as the server wrote it
  std::string EOLDate;      // YYYY-MM-DD as the server wrote it; empty: none
  std::string LegacyLTS;
  bool Exists = false;
  bool FIPS = false;
  bool LTS = false;
  bool EOLBroken = false;
  std::optional<facade::VersionSource> Source;
};

struct PackageVersionMetadata {
  std::vector<PackageVersion> Versions;     // active, in the server's order
  std::vector<PackageVersion> EOLVersions;  // past their end of life, in the server's order
  int GracePeriodMonths = 0;
};

Result<PackageVersionMetadata> GetPackageVersionMetadata(const Context& ctx, Clients& clients,
                                                         const std::string& package);

}  // namespace zolva::platform::facade
