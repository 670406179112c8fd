// Conversions between the registry generations where their enumerations
// differ: the catalog tiers are numbered 4 to 9 in the first generation and
// 1 to 6 in the second; the first generation's tag filter excludes tag
// kinds where the second's listing includes them; and the registry's
// severities are not numbered by gravity.
#pragma once

#include "zolvane/platform/registry/v1/registry.platform.pb.h"
#include "zolvane/platform/registry/v1/vulnerabilities.platform.pb.h"
#include "zolvane/platform/registry/v2/repos.pb.h"
#include "zolvane/platform/registry/v2/tags.pb.h"

namespace zolva::platform::registry {

// A tier the other generation lacks (or a number neither knows) becomes
// the unset tier.
::zolvane::platform::registry::v2::CatalogTier TierToV2(::zolvane::platform::registry::CatalogTier tier);
::zolvane::platform::registry::CatalogTier TierToV1(::zolvane::platform::registry::v2::CatalogTier tier);

// The second-generation listing that selects what `filter` selects: each
// exclude switch becomes the opposite include switch. The filter's `id` has
// no counterpart in the listing (GetTag reads one tag) and is not carried.
::zolvane::platform::registry::v2::ListTagsRequest ToV2ListTagsRequest(
    const ::zolvane::platform::registry::TagFilter& filter);

// The gravity of a severity, lowest first: NEGLIGIBLE (numbered 5) ranks
// below LOW, UNKNOWN and unnamed numbers below everything.
int SeverityGravity(::zolvane::platform::registry::Vulnerability::Severity severity);

}  // namespace zolva::platform::registry
