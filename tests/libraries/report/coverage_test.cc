// The coverage roll-up over synthetic trees.
#include <gtest/gtest.h>

#include "libraries/verify/coverage.h"

namespace {

using namespace zolva::analyzer;

// The path is the same for each entry because the sums under test depend only on coverage and on
// the shape of the tree.
NestedResult leaf(double coverage, std::vector<NestedResult> below = {}) {
  NestedResult n;
  n.Path = "x";
  n.VerificationCoverage = coverage;
  n.NestedResults = std::move(below);
  return n;
}

Result result(double coverage, std::vector<NestedResult> nested, bool aggregate = false) {
  Result r;
  r.VerificationCoverage = coverage;
  r.NestedResults = std::move(nested);
  r.VerificationCoverageIsAggregate = aggregate;
  return r;
}

TEST(Coverage, OverallAndCountsOverTrees) {
  // The top result is an item too unless it is an aggregate, so 0 over 100, 0 and 50 gives 1 of 4,
  // or 25%. A tree with nothing verified, or with everything at 100, collapses to a single item.
  struct Case {
    const char* name;
    Result r;
    double overall;
    ItemCounts counts;
  } cases[] = {
      {"no nested", result(50, {}), 50, {0, 1}},
      {"0% with one of three verified", result(0, {leaf(100), leaf(0), leaf(50)}), 25, {1, 4}},
      {"0% with none verified", result(0, {leaf(0), leaf(20), leaf(0)}), 0, {0, 1}},
      {"100% with all verified", result(100, {leaf(100), leaf(100), leaf(100)}), 100, {1, 1}},
      {"100% with one at 0", result(100, {leaf(0)}), 50, {1, 2}},
      {"99.9 is not verified", result(0, {leaf(99.9)}), 0, {0, 1}},
      {"every depth counts", result(0, {leaf(100, {leaf(100), leaf(100)})}), 75, {3, 4}},
      {"aggregate keeps its figure", result(37.5, {leaf(100), leaf(100), leaf(100), leaf(0), leaf(0), leaf(0), leaf(0), leaf(0)}, true),
       37.5, {3, 8}},
      {"aggregate without entries", result(0, {}, true), 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(CalculateOverallVerificationCoverage(c.r), c.overall);
    EXPECT_EQ(CountArtifacts(c.r), c.counts);
  }
}

TEST(Coverage, RollUpMarksOnlyFromDirectEntries) {
  // Five direct entries, the last with a child of its own, so that a mark at the second level can
  // be told from one at the first.
  Result r = result(0, {leaf(0), leaf(0), leaf(0), leaf(0), leaf(0, {leaf(0)})}, true);
  r.Details = "5 packages";
  r.NestedResults[4].NestedResults[0].Indeterminate = true;
  rollUpIndeterminate(r);
  EXPECT_FALSE(r.Indeterminate) << "an entry two levels down does not mark the top";
  // Entries 1 and 3 are direct, so the second call sets the flag and appends their number to the
  // existing detail.
  r.NestedResults[1].Indeterminate = r.NestedResults[3].Indeterminate = true;
  rollUpIndeterminate(r);
  EXPECT_TRUE(r.Indeterminate);
  EXPECT_EQ(r.Details, "5 packages; 2 could not be checked");
}

TEST(Coverage, TalliesOverSeveralResults) {
  // The items add up as 1 of 1 for a, 0 of 1 for b and 1 of 2 for c, hence 2 of 4. The fully
  // verified share counts results instead: 1 of 3.
  NamedResults rs = {{"a", result(100, {})}, {"b", result(0, {})}, {"c", result(0, {leaf(100)})}};
  Tally t = TallyResults(rs);
  EXPECT_EQ(t.fully, 1);
  EXPECT_EQ(t.partially, 1);
  EXPECT_EQ(t.none, 1);
  EXPECT_EQ(t.items, (ItemCounts{2, 4}));
  EXPECT_DOUBLE_EQ(t.ItemCoverage(), 50);
  EXPECT_NEAR(t.FullyVerifiedPercent(), 33.333333, 1e-5);
  EXPECT_EQ(TallyResults({}).ItemCoverage(), 0) << "no items: 0, not a division by zero";
  EXPECT_EQ(SharedSubject(rs), "materialized-artifacts");
  // One differing subject among the three is enough to lose the shared one.
  rs[1].result.VerificationSubject = "lockfile-declarations";
  EXPECT_EQ(SharedSubject(rs), "mixed");
}

}  // namespace
