// The facade's package entitlements (packages v1). No command uses it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::facade {

class Clients;

struct PackageEntitlement {
  std::string ID;
  std::string Tier;  // "BASE", "FIPS" or "UNSPECIFIED"
};

void to_json(nlohmann::ordered_json& j, const PackageEntitlement& e);

// The parent's package entitlements in the service's order; a failed call
// is returned unchanged.
Result<std::vector<PackageEntitlement>> ListPackageEntitlements(Clients& c, const Context& ctx,
                                                                const std::string& parentID);

}  // namespace zolva::platform::facade
