// The facade's records of library entitlements, the npm catalogue, the
// malware block list and AWS Marketplace subscriptions, converted from the
// libraries v1 API, and the operations on them over a facade: one call on
// the v1 bundle each unless it says otherwise; listings return one page with
// its next token and total; errors come back unchanged. Further down, the
// package catalogue and the resolution cache as the library commands read
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "platform/facade/reply.h"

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
  int EcosystemValue = 0, PolicyValue = 0, SourceValue = 0;  // the numbers behind the names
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
  ReplyMessage Reply;  // as received, for the JSON form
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
  ReplyMessage Reply;  // the listing in the platform's form, where a command prints it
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

// ---- The package catalogue (Artifacts) and the resolution cache as the
// library commands read them. Ecosystems, tiers and source types are the
// API's numbers (libraries/ecosystem_table/libraries_enums.h).

struct LibraryArtifact {
  std::string ID, Name;
  int Ecosystem = 0;
  std::string LatestVersion;
  int64_t VersionCount = 0;
  Time UpdatedAt;
};

struct LibraryArtifactVersion {
  std::string Version;
  int SourceType = 0;
  bool MalwareScanned = false, MalwareMalicious = false;
  Time CreatedAt, UpstreamPublishedDate, UpdatedAt;
};

struct LibraryArtifactCount {
  int Ecosystem = 0;
  int64_t TotalArtifacts = 0;
};

struct LibraryArtifactQuery {
  int Ecosystem = 0;
  std::string Query;
  bool Remediated = false, IncludeUpstream = false;
};

// Packages up to `limit` (pages as needed); TotalCount is the service's
// count of all matches.
Result<CountedLibraryPage<LibraryArtifact>> ListLibraryArtifactsUpTo(Clients& c, const Context& ctx,
                                                                     const LibraryArtifactQuery& query, int64_t limit);
Result<CountedLibraryPage<LibraryArtifactVersion>> ListLibraryArtifactVersions(Clients& c, const Context& ctx,
                                                                               const std::string& id,
                                                                               bool includeUpstream);
Result<CountedLibraryPage<LibraryArtifactCount>> CountLibraryArtifacts(Clients& c, const Context& ctx, int ecosystem);

struct MalwareBlockListQuery {
  std::string Ecosystem;  // the block list's name (npm, PyPI ...); empty for all
  std::string PackageName;
  Time Since, Before;  // sent only when set
};

// Block-list entries up to `limit`, or all of them 1000 a page.
Result<CountedLibraryPage<MalwareBlockListEntry>> ListMalwareBlockListUpTo(Clients& c, const Context& ctx,
                                                                          const MalwareBlockListQuery& query,
                                                                          std::optional<int64_t> limit);
// The listing of these entries (as received) with `total`, for the JSON form.
ReplyMessage MalwareBlockListReply(const std::vector<MalwareBlockListEntry>& entries, int64_t total);

struct ResolutionCacheZap {
  std::string ParentID;
  int Ecosystem = 0;
  std::string PackagePrefix, PackageName, Version, Registry;
  bool DryRun = false;
  std::string IdempotencyKey;  // empty: none
};

struct ResolutionCacheZapResult {
  int Ecosystem = 0;
  int64_t Generation = 0, RetiredCount = 0;
};

struct ResolutionCacheZapSummary {
  std::vector<ResolutionCacheZapResult> Results;
  bool DryRun = false, Replayed = false;
  ReplyMessage Reply;
};

struct ResolutionCacheWatermark {
  int Ecosystem = 0;
  int64_t Generation = 0, ZapCount = 0;
  bool OptedOut = false;
  Time LastZappedAt;
};

struct ResolutionCacheState {
  std::vector<ResolutionCacheWatermark> Watermarks;
  ReplyMessage Reply;  // a cache status holding the watermarks
};

struct ResolutionCacheEntryQuery {
  std::string ParentID;
  int Ecosystem = 0;
  std::string Registry, PackageName, PackagePrefix;
  int Tier = 0;
  bool LiveOnly = false;
};

struct ResolutionCacheEntry {
  int Ecosystem = 0;
  std::string PackageName, Version;
  int Tier = 0;
  bool Live = false;
  Time ObservedAt;
};

Result<ResolutionCacheZapSummary> ZapResolutionCache(Clients& c, const Context& ctx, const ResolutionCacheZap& zap);
Result<ResolutionCacheState> GetResolutionCacheStatus(Clients& c, const Context& ctx, const std::string& parentID);
// The organization's watermarks after the change.
Result<ResolutionCacheState> SetResolutionCacheOptOut(Clients& c, const Context& ctx, const std::string& parentID,
                                                      int ecosystem, bool optedOut);
// Recorded resolutions up to `limit`, or all of them (the service's page size).
Result<CountedLibraryPage<ResolutionCacheEntry>> ListResolutionCacheEntriesUpTo(Clients& c, const Context& ctx,
                                                                                const ResolutionCacheEntryQuery& query,
                                                                                std::optional<int64_t> limit);

}  // namespace zolva::platform::facade
