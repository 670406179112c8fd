// Catalog image entitlements of an organization, on the first-generation
// registry Entitlements service over the facade's API connection. Remote
// errors come back unchanged. Enumerated values are the service's names
// ("BASE", "EXTRA", ...), empty for a number without one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/reply.h"

namespace zolva::platform::facade {

class Clients;

struct ImageQuota {
  std::int32_t Current = 0;
  std::int32_t Max = 0;
};

struct RegistryEntitlement {
  std::string ID;
  std::string Type;
  std::optional<std::int64_t> ExpirationSeconds;  // Unix seconds; absent: never
  std::vector<std::string> Tiers;
  std::map<std::string, ImageQuota> Quota;  // by tier
  ReplyMessage Reply;  // as received, for the JSON form
};

// An image of one entitlement.
struct EntitlementImage {
  std::string ID;
  std::string Name;
  std::string Tier;
  ReplyMessage Reply;  // as received, for the JSON form
};

// An image the organization may pull, with the entitlement that grants it.
struct EntitledImage {
  std::string Name;
  std::string Tier;
  std::string Type;  // the granting entitlement's
  std::optional<std::int64_t> ExpirationSeconds;
  bool IncludedInImageGroup = false;
  std::string ImageGroupName;
  std::string ExternalImageGroupID;
};

// What the organization may pull now, over all its entitlements.
struct EffectiveEntitlements {
  std::string Plan;
  std::vector<std::string> ActiveTiers;
  std::vector<EntitledImage> ActiveImages;  // in the server's order
  std::map<std::string, ImageQuota> Quota;  // by tier
  std::int32_t MaxTotalImages = 0;          // -1: unlimited
  std::int32_t SwapQuota = 0;               // 0: no swaps; below 0: unlimited
  std::int32_t SwapsUsed = 0;
  std::optional<std::int64_t> SwapRefillSeconds;
  ReplyMessage Reply;  // as received, for the JSON form
};

// Whether the registry knows the catalog tier named `name` (UNKNOWN is none).
bool IsCatalogTier(const std::string& name);

Result<EffectiveEntitlements> GetEffectiveEntitlements(const Context& ctx, Clients& clients, const std::string& parent);
Result<std::vector<RegistryEntitlement>> ListRegistryEntitlements(const Context& ctx, Clients& clients,
                                                                  const std::string& parent);
Result<std::vector<EntitlementImage>> ListEntitlementCatalogImages(const Context& ctx, Clients& clients,
                                                                   const std::string& entitlementID);

// An EXTRA entitlement of `parent` granting the tiers outright, or the
// quotas (tier to maximum).
struct CreateRegistryEntitlementRequest {
  std::string Parent;
  std::vector<std::string> Tiers{};
  std::map<std::string, std::int32_t> Quotas{};
};
Result<RegistryEntitlement> CreateRegistryEntitlement(const Context& ctx, Clients& clients,
                                                      const CreateRegistryEntitlementRequest& request);
Status DeleteRegistryEntitlement(const Context& ctx, Clients& clients, const std::string& id);

// Where an image change goes: an entitlement the server picks for the
// organization `Parent`, or the entitlement `ID`.
struct EntitlementTarget {
  std::string Parent{};
  std::string ID{};
};

struct ChangedEntitlementImages {
  std::vector<EntitledImage> Images;   // added or removed, in the server's order
  std::vector<EntitledImage> Removed;  // a swap's
  std::vector<EntitledImage> Added;    // a swap's
  ReplyMessage Reply;  // as received, for the JSON form
};

Result<ChangedEntitlementImages> AddEntitlementImages(const Context& ctx, Clients& clients,
                                                      const EntitlementTarget& target,
                                                      const std::vector<std::string>& imageNames);
Result<ChangedEntitlementImages> RemoveEntitlementImages(const Context& ctx, Clients& clients,
                                                         const EntitlementTarget& target,
                                                         const std::vector<std::string>& imageNames);
Result<ChangedEntitlementImages> SwapEntitlementImages(const Context& ctx, Clients& clients,
                                                       const EntitlementTarget& target,
                                                       const std::vector<std::string>& remove,
                                                       const std::vector<std::string>& add);

// The metadata of the registry's refusal to take an image of an image group
// on its own (a failed precondition naming IMAGE_IN_IMAGE_GROUP with the
// registry's error information), if `err` is one.
std::optional<std::map<std::string, std::string>> ImageGroupRefusal(const Error& err);

}  // namespace zolva::platform::facade
