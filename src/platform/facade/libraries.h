// The facade's records of library entitlements, the npm catalogue, the
// malware block list and AWS Marketplace subscriptions, converted from the
// libraries v1 API, and the eleven operations on them over a facade. Each
// operation is one call on the v1 bundle; listings return one page with its
// next token and total; errors come back unchanged. No command uses them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace zolvane::platform::libraries {
class AWSMarketplaceSubscriptionFilter;
class CreateAWSMarketplaceSubscriptionRequest;
class MalwareBlockListFilter;
class UpdateAWSMarketplaceSubscriptionRequest;
}  // namespace zolvane::platform::libraries

namespace zolva::platform::facade {

namespace libv1 = ::zolvane::platform::libraries;

class Clients;

// Enumerated values are held by their proto names (a number an enumeration
// lacks by its digits); times are unset where the message has none.
struct Entitlement {
  std::string ID, Ecosystem, Policy, Source;
};

struct NpmPackage {
  std::string PackageName, LatestVersion, Description, License;
  int64_t VersionCount = 0;
  std::string SourceType;
};

struct NpmPackageVersion {
  std::string PackageName, Version, License;
  int64_t FileSize = 0, FileCount = 0;
  std::string SourceType;
  Time CreatedAt;
};

struct MalwareBlockListEntry {
  std::string PackageName, Version, Scope, Malid, Source;
  Time BlockedAt;
  std::string Ecosystem;
  std::vector<std::string> Reason;
  std::string Description;
};

struct AWSMarketplaceSubscription {
  std::string ID;
  int32_t DeveloperBand = 0;
  std::vector<std::string> Ecosystems;
  bool IsFreeTrial = false;
  std::string Status;
  Time CreatedAt, UpdatedAt;
};

// One page of a listing with the service's next token and total.
template <class T>
struct CountedLibraryPage {
  std::vector<T> Items;
  std::string NextPageToken;
  int64_t TotalCount = 0;
};

void to_json(nlohmann::ordered_json& j, const Entitlement& e);
void to_json(nlohmann::ordered_json& j, const NpmPackage& p);
void to_json(nlohmann::ordered_json& j, const NpmPackageVersion& v);
// "version" is left out when empty.
void to_json(nlohmann::ordered_json& j, const MalwareBlockListEntry& e);
void to_json(nlohmann::ordered_json& j, const AWSMarketplaceSubscription& s);

// Ecosystem names the enumeration lacks (exact proto names) are skipped.
Result<std::vector<Entitlement>> ListEntitlements(Clients& c, const Context& ctx, const std::string& parentID,
                                                  const std::vector<std::string>& ecosystems);
// Names a table lacks are sent as that enumeration's zero value.
Result<Entitlement> CreateEntitlement(Clients& c, const Context& ctx, const std::string& parentID,
                                      const std::string& ecosystem, const std::string& policy,
                                      const std::string& source);
Status DeleteEntitlement(Clients& c, const Context& ctx, const std::string& id);
Result<CountedLibraryPage<NpmPackage>> ListNpmPackages(Clients& c, const Context& ctx, const std::string& query,
                                                       int64_t pageSize, const std::string& pageToken);
Result<CountedLibraryPage<NpmPackageVersion>> ListNpmPackageVersions(Clients& c, const Context& ctx,
                                                                     const std::string& packageName,
                                                                     int64_t pageSize, const std::string& pageToken);
Result<CountedLibraryPage<MalwareBlockListEntry>> ListMalwareBlockList(Clients& c, const Context& ctx,
                                                                       const libv1::MalwareBlockListFilter& filter);
Result<AWSMarketplaceSubscription> CreateAWSMarketplaceSubscription(
    Clients& c, const Context& ctx, const libv1::CreateAWSMarketplaceSubscriptionRequest& request);
Result<AWSMarketplaceSubscription> GetAWSMarketplaceSubscription(Clients& c, const Context& ctx,
                                                                 const std::string& id);
Result<std::vector<AWSMarketplaceSubscription>> ListAWSMarketplaceSubscriptions(
    Clients& c, const Context& ctx, const libv1::AWSMarketplaceSubscriptionFilter& filter);
Result<AWSMarketplaceSubscription> UpdateAWSMarketplaceSubscription(
    Clients& c, const Context& ctx, const libv1::UpdateAWSMarketplaceSubscriptionRequest& request);
Result<AWSMarketplaceSubscription> CancelAWSMarketplaceSubscription(Clients& c, const Context& ctx,
                                                                    const std::string& id);

}  // namespace zolva::platform::facade
