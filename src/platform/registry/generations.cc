/*
 * Maps catalog tiers in both directions through one shared table, turns a first-generation tag
 * filter into a second-generation listing request, and ranks severities for comparison. The
 * functions keep no state and do not call one another.
 */
#include "platform/registry/generations.h"

#include <array>
#include <utility>

namespace zolva::platform::registry {

namespace {

namespace v1 = ::zolvane::platform::registry;
namespace v2 = ::zolvane::platform::registry::v2;

// The one table of tiers both generations name.
constexpr std::array<std::pair<v1::CatalogTier, v2::CatalogTier>, 6> kTiers = {{
    {v1::APPLICATION, v2::CATALOG_TIER_APPLICATION},
    {v1::BASE, v2::CATALOG_TIER_BASE},
    {v1::FIPS, v2::CATALOG_TIER_FIPS},
    {v1::AI, v2::CATALOG_TIER_AI},
    {v1::DEVTOOLS, v2::CATALOG_TIER_DEVTOOLS},
    {v1::COMMERCIAL, v2::CATALOG_TIER_COMMERCIAL},
}};

}  // namespace

// Scans kTiers for the row whose first half matches: FIPS stops at the third row and gives
// CATALOG_TIER_FIPS. A row added to the table serves both directions.
v2::CatalogTier TierToV2(v1::CatalogTier tier) {
  for (const auto& [first, second] : kTiers) {
    if (first == tier) return second;
  }
  return v2::CATALOG_TIER_UNSPECIFIED;
}

v1::CatalogTier TierToV1(v2::CatalogTier tier) {
  for (const auto& [first, second] : kTiers) {
    if (second == tier) return first;
  }
  return v1::UNKNOWN;
}

v2::ListTagsRequest ToV2ListTagsRequest(const v1::TagFilter& filter) {
  v2::ListTagsRequest out;
  // Tested first because mutable_uidp() would create the message and make an absent uidp look
  // present; updated_since is guarded likewise.
  if (filter.has_uidp()) *out.mutable_uidp() = filter.uidp();
  out.set_name(filter.name());
  if (filter.has_updated_since()) *out.mutable_updated_since() = filter.updated_since();
  out.set_digest(filter.digest());
  // With only exclude_dates set, include_dates becomes false and the other three true.
  out.set_include_referrers(!filter.exclude_referrers());
  out.set_include_dates(!filter.exclude_dates());
  out.set_include_epochs(!filter.exclude_epochs());
  out.set_include_vcs_snapshots(!filter.exclude_vcs_snapshots());
  return out;
}

int SeverityGravity(v1::Vulnerability::Severity severity) {
  switch (severity) {
    case v1::Vulnerability::NEGLIGIBLE: return 1;
    case v1::Vulnerability::LOW: return 2;
    case v1::Vulnerability::MEDIUM: return 3;
    case v1::Vulnerability::HIGH: return 4;
    case v1::Vulnerability::CRITICAL: return 5;
    default: return 0;
  }
}

}  // namespace zolva::platform::registry
