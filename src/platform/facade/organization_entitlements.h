// The facade's organization entitlements: an organization's plan, its
// products' access and their enforced limits with usage, on the v2beta1
// EntitlementsService (through the API connection). Enum values come as
// their names (an unknown value as an empty name). Remote errors come back
// unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/reply.h"

namespace zolva::platform::bundles {
class Clients;
}  // namespace zolva::platform::bundles

namespace zolva::platform::facade {

struct PlanLimit {
  std::string Name, DisplayName;
  bool Bytes = false;  // a quantity of bytes (KIND_BYTES)
  std::optional<int64_t> Max, Used;
  std::string Status;  // "STATUS_OK" ...
  bool FullVisibility = false;
  struct Duration {
    int64_t Seconds = 0;
    int32_t Nanos = 0;
  };
  std::optional<Duration> Window;
};

struct ProductEntitlement {
  int Product = 0;
  std::string State;  // "STATE_ACTIVE" ...
  std::vector<std::string> Grants;
  std::optional<std::string> ExpireDate;  // YYYY-MM-DD of the expire time (UTC)
  std::vector<PlanLimit> Limits;
};

struct OrganizationEntitlements {
  std::string PlanDisplayName, UpgradeURL;
  std::vector<ProductEntitlement> Products;
  std::vector<int> UnavailableProducts;
  ReplyMessage Reply;  // as received (or filtered), for the platform's JSON form
};

struct PlanAnswer {
  OrganizationEntitlements All;
  // Only the limits near or at their limits, and only the products left with some.
  OrganizationEntitlements Near;
};

// `products` (the API's numbers) narrows the answer; empty asks for all.
Result<PlanAnswer> GetOrganizationEntitlements(const Context& ctx, bundles::Clients& v1, const std::string& parent,
                                               const std::vector<int>& products);

}  // namespace zolva::platform::facade
