#include "platform/facade/packages.h"

#include "base/json.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/libraries/packagesv1_clients.h"

namespace zolva::platform::facade {

namespace {

namespace pkgv1 = ::zolvane::platform::packages;

std::string tierName(pkgv1::PackageTier tier) {
  if (tier == pkgv1::PACKAGE_TIER_BASE) return "BASE";
  if (tier == pkgv1::PACKAGE_TIER_FIPS) return "FIPS";
  return "UNSPECIFIED";
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PackageEntitlement& e) { j = {{"id", e.ID}, {"tier", e.Tier}}; }

Result<std::vector<PackageEntitlement>> ListPackageEntitlements(Clients& c, const Context& ctx,
                                                                const std::string& parentID) {
  pkgv1::PackageEntitlementFilter filter;
  filter.set_parent_id(parentID);
  auto listed = CallMethod<pkgv1::Entitlements>(ctx, c.V1().Connection(), c.V1().Packages().Entitlements(), "List",
                                                &pkgv1::Entitlements::StubInterface::List, filter);
  if (!listed.ok()) return listed.error();
  std::vector<PackageEntitlement> out;
  for (const pkgv1::PackageEntitlement& e : listed->items()) out.push_back({e.id(), tierName(e.tier())});
  return out;
}

}  // namespace zolva::platform::facade
