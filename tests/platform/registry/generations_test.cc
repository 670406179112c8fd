// Where the registry generations number or name things differently.
#include <gtest/gtest.h>

#include "platform/registry/generations.h"

namespace zolva::platform::registry {
namespace {

namespace v1 = ::zolvane::platform::registry;
namespace v2 = ::zolvane::platform::registry::v2;

// Checks the conversions between the first and second registry generations, and the ranking of
// severities, on plain messages and enums without a server. Tiers are converted in both
// directions, while tag filters go one way, with their exclude switches turned into includes.
// Severities are compared through a ranking function instead of their enum numbers. Numbers
// outside the known values are expected to fall back to the unknown or unspecified entry.
TEST(GenerationsTest, CatalogTiersMapByNameNotNumber) {
  struct Case { v1::CatalogTier first; v2::CatalogTier second; };
  const Case named[] = {
      {v1::APPLICATION, v2::CATALOG_TIER_APPLICATION}, {v1::BASE, v2::CATALOG_TIER_BASE},
      {v1::FIPS, v2::CATALOG_TIER_FIPS},               {v1::AI, v2::CATALOG_TIER_AI},
      {v1::DEVTOOLS, v2::CATALOG_TIER_DEVTOOLS},       {v1::COMMERCIAL, v2::CATALOG_TIER_COMMERCIAL},
      {v1::UNKNOWN, v2::CATALOG_TIER_UNSPECIFIED},
  };
  // Checking both directions on each row proves that the pairing is one to one and that a tier
  // survives the round trip.
  for (const Case& c : named) {
    EXPECT_EQ(TierToV2(c.first), c.second) << v1::CatalogTier_Name(c.first);
    EXPECT_EQ(TierToV1(c.second), c.first) << v2::CatalogTier_Name(c.second);
  }
  // FIPS is 6 in the first generation and 3 in the second; a number the
  // other side gives is not taken as its own.
  EXPECT_EQ(TierToV2(static_cast<v1::CatalogTier>(3)), v2::CATALOG_TIER_UNSPECIFIED);
  // Unlisted numbers must not pass through in either direction: 42 becomes unspecified and 9
  // becomes unknown.
  EXPECT_EQ(TierToV2(static_cast<v1::CatalogTier>(42)), v2::CATALOG_TIER_UNSPECIFIED);
  EXPECT_EQ(TierToV1(static_cast<v2::CatalogTier>(9)), v1::UNKNOWN);
}

TEST(GenerationsTest, ExcludeSwitchesBecomeTheOppositeIncludes) {
  struct Case { bool referrers, dates, epochs, snapshots; };
  // The first two rows catch a switch that is not inverted. In the alternating rows neighboring
  // switches differ, so two neighbors wired the wrong way round would show up there.
  for (Case c : {Case{false, false, false, false}, Case{true, true, true, true}, Case{true, false, true, false},
                 Case{false, true, false, true}}) {
    v1::TagFilter f;
    f.set_exclude_referrers(c.referrers);
    f.set_exclude_dates(c.dates);
    f.set_exclude_epochs(c.epochs);
    f.set_exclude_vcs_snapshots(c.snapshots);
    v2::ListTagsRequest r = ToV2ListTagsRequest(f);
    EXPECT_EQ(r.include_referrers(), !c.referrers);
    EXPECT_EQ(r.include_dates(), !c.dates);
    EXPECT_EQ(r.include_epochs(), !c.epochs);
    EXPECT_EQ(r.include_vcs_snapshots(), !c.snapshots);
  }
  v1::TagFilter f;
  f.mutable_uidp()->set_children_of("o/r");
  f.set_name("latest");
  f.set_digest("sha256:ab");
  v2::ListTagsRequest r = ToV2ListTagsRequest(f);
  EXPECT_EQ(r.uidp().children_of(), "o/r");
  EXPECT_EQ(r.name(), "latest");
  EXPECT_EQ(r.digest(), "sha256:ab");
  // No time window stays no time window.
  EXPECT_FALSE(r.has_updated_since());
  // Zero seconds equals the field's default, but touching the submessage marks it as present. The
  // conversion must therefore go by presence and not by a nonzero time.
  f.mutable_updated_since()->set_seconds(0);
  EXPECT_TRUE(ToV2ListTagsRequest(f).has_updated_since());
}

TEST(GenerationsTest, SeverityGravityPutsNegligibleBelowLow) {
  using S = v1::Vulnerability;
  // Listed from least to most grave; a strict less-than between neighbors is enough to fix the
  // whole order.
  const S::Severity byGravity[] = {S::UNKNOWN, S::NEGLIGIBLE, S::LOW, S::MEDIUM, S::HIGH, S::CRITICAL};
  // Starts at 1 because each step compares an entry with the one before it: six severities make
  // five comparisons.
  for (size_t i = 1; i < std::size(byGravity); ++i) {
    EXPECT_LT(SeverityGravity(byGravity[i - 1]), SeverityGravity(byGravity[i])) << S::Severity_Name(byGravity[i]);
  }
  // A number outside the enum ranks with UNKNOWN, the lowest of the six, so it cannot outrank a
  // known severity.
  EXPECT_EQ(SeverityGravity(static_cast<S::Severity>(99)), SeverityGravity(S::UNKNOWN));
}

}  // namespace
}  // namespace zolva::platform::registry
