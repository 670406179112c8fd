// Ring references and the cache pool of a run.
#include <gtest/gtest.h>

#include "checks/trustpolicy/trustpolicy.h"

namespace zolva::trustpolicy {
namespace {

// Checks how ring references and team or login names are parsed, and how a cache pool is chosen
// for a ring and its candidate subrings. Ring 1 needs a subring while 0 and 2 stand alone, and
// pool selection relies on the same pairs.
TEST(ParseRingRef, ZeroSubringOrTwo) {
  for (const char* bad : {"1", "3", "1.Core", "1.", "01", " 0", "1.a_b"}) {
    auto r = ParseRingRef(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(), "ring \"" + std::string(bad) + "\" must be 0, 1.<subring>, or 2");
  }
  EXPECT_EQ(ParseRingRef("0")->String(), "0");
  EXPECT_EQ(ParseRingRef("2")->String(), "2");
  RingRef one = *ParseRingRef("1.core-team");
  EXPECT_EQ(one.Ring, 1);
  EXPECT_EQ(one.Subring, "core-team");
  EXPECT_EQ(one.String(), "1.core-team");
}

TEST(ValidTeam, OrgSlashSlug) {
  EXPECT_TRUE(ValidTeam("acme/release_eng"));
  EXPECT_TRUE(ValidTeam("Acme-1/0ps"));
  // Capitals pass in the organisation but not in the slug, and an underscore passes inside the
  // slug but not at its start.
  for (const char* bad : {"acme", "acme/", "/ops", "-acme/ops", "acme/Ops", "acme/_ops"}) EXPECT_FALSE(ValidTeam(bad)) << bad;
  EXPECT_FALSE(ValidLogin("renovate[bot]"));
  EXPECT_FALSE(ValidLogin(std::string(40, 'a')));
}

TEST(PoolFor, FirstPoolByNameHoldingACandidateRing) {
  Policy p;
  p.Cache = std::map<std::string, CachePool>{
      {"zeta", {{RingRef{1, "core"}}, "", 0}},
      {"alpha", {{RingRef{1, "docs"}, RingRef{2, ""}}, "", 0}},
  };
  // Both pools match, and alpha wins by name although "core" is the first candidate.
  EXPECT_EQ(p.PoolFor(1, {"core", "docs"}), "alpha");
  EXPECT_EQ(p.PoolFor(1, {"core"}), "zeta");
  EXPECT_EQ(p.PoolFor(2, {}), "alpha");
  EXPECT_EQ(p.PoolFor(0, {}), std::nullopt);
  EXPECT_EQ(p.PoolFor(3, {"core"}), std::nullopt);
  EXPECT_EQ(Policy{}.PoolFor(2, {}), std::nullopt);
}

}  // namespace
}  // namespace zolva::trustpolicy
