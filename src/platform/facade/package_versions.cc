#include "platform/facade/package_versions.h"

#include "platform/facade/internal/registry_v1call.h"

namespace zolva::platform::facade {

namespace {

PackageVersion versionFrom(const regv1::PackageVersion& v) {
  PackageVersion out;
  out.Version = v.version();
  out.LatestVersion = v.latestversion();
  out.ReleaseDate = v.releasedate();
  out.EOLDate = v.eoldate();
  out.LegacyLTS = v.legacy_lts();
  out.Exists = v.exists();
  out.FIPS = v.fips();
  out.LTS = v.lts();
  out.EOLBroken = v.eolbroken();
  if (v.has_versionsource()) out.Source = facade::VersionSource{v.versionsource().ref(), v.versionsource().sha()};
  return out;
}

std::vector<PackageVersion> versionsFrom(const google::protobuf::RepeatedPtrField<regv1::PackageVersion>& list) {
  std::vector<PackageVersion> out;
  out.reserve(static_cast<size_t>(list.size()));
  for (const regv1::PackageVersion& v : list) out.push_back(versionFrom(v));
  return out;
}

}  // namespace

Result<PackageVersionMetadata> GetPackageVersionMetadata(const Context& ctx, Clients& clients,
                                                         const std::string& package) {
  regv1::PackageVersionMetadataRequest req;
  req.set_package(package);
  ZOLVA_ASSIGN_OR_RETURN(regv1::PackageVersionMetadata meta,
                         callRegistry<regv1::PackageVersionMetadata>(
                             ctx, clients, "GetPackageVersionMetadata",
                             &regv1::Registry::StubInterface::GetPackageVersionMetadata, req));
  return PackageVersionMetadata{versionsFrom(meta.versions()), versionsFrom(meta.eolversions()),
                                meta.graceperiodmonths()};
}

}  // namespace zolva::platform::facade
