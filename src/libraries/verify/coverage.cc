/*
 * Counts verified and total items across a tree of nested artifacts and turns the counts into
 * percentages. The tree is walked by countNestedArtifacts, whose sums feed the overall figure.
 * CountArtifacts chooses between those raw sums and a collapsed count, and TallyResults adds the
 * outcome up over the inputs of a run.
 */
#include "libraries/verify/coverage.h"

#include <fmt/format.h>

namespace zolva::analyzer {

namespace {

bool verified(double coverage) { return coverage >= 100; }

}  // namespace

// Depth first; an entry counts as one item beside its own children. An entry at 100 next to one at
// 50 that holds a child at 100 gives 2 verified of 3.
ItemCounts countNestedArtifacts(const std::vector<NestedResult>& nested) {
  ItemCounts c;
  for (const NestedResult& n : nested) {
    ItemCounts below = countNestedArtifacts(n.NestedResults);
    c.verified += below.verified + (verified(n.VerificationCoverage) ? 1 : 0);
    c.total += below.total + 1;
  }
  return c;
}

double CalculateOverallVerificationCoverage(const Result& r) {
  // An aggregate figure already stands for the nested entries, so counting them again would
  // distort it.
  if (r.VerificationCoverageIsAggregate || r.NestedResults.empty()) return r.VerificationCoverage;
  ItemCounts c = countNestedArtifacts(r.NestedResults);
  const int own = verified(r.VerificationCoverage) ? 1 : 0;
  // The artifact itself is one more item: 2 of 3 nested with an unverified parent gives 2 of 4,
  // 50.
  return static_cast<double>(c.verified + own) / static_cast<double>(c.total + 1) * 100;
}

ItemCounts countArtifactsLegacy(const Result& r) {
  const double overall = CalculateOverallVerificationCoverage(r);
  if (verified(overall)) return {1, 1};
  if (overall > 0 && !r.NestedResults.empty()) {
    ItemCounts c = countNestedArtifacts(r.NestedResults);
    return {c.verified + (verified(r.VerificationCoverage) ? 1 : 0), c.total + 1};
  }
  // Nothing verified collapses to a single item: three unverified nested entries give 0 of 1, not
  // 0 of 4.
  return {0, 1};
}

ItemCounts CountArtifacts(const Result& r) {
  if (r.VerificationCoverageIsAggregate) return countNestedArtifacts(r.NestedResults);
  return countArtifactsLegacy(r);
}

void rollUpIndeterminate(Result& r) {
  int n = 0;
  for (const NestedResult& e : r.NestedResults) n += e.Indeterminate ? 1 : 0;
  if (n == 0) return;
  r.Indeterminate = true;
  // Each call appends the note again, so call it once per result.
  r.Details += fmt::format("; {} could not be checked", n);
}

double Tally::ItemCoverage() const {
  if (items.total < 1) return 0;
  return static_cast<double>(items.verified) / static_cast<double>(items.total) * 100;
}

double Tally::FullyVerifiedPercent() const {
  if (results < 1) return 0;
  return static_cast<double>(fully) / static_cast<double>(results) * 100;
}

Tally TallyResults(const NamedResults& results) {
  Tally t;
  for (const NamedResult& nr : results) {
    ItemCounts c = CountArtifacts(nr.result);
    t.items.verified += c.verified;
    t.items.total += c.total;
    const double overall = CalculateOverallVerificationCoverage(nr.result);
    if (overall >= 100) {
      ++t.fully;
    } else if (overall > 0) {
      ++t.partially;
    } else {
      ++t.none;
    }
    ++t.results;
  }
  return t;
}

std::string SharedSubject(const NamedResults& results) {
  if (results.empty()) return std::string(kSubjectMaterialized);
  const std::string first = results.front().result.Subject();
  for (const NamedResult& nr : results) {
    if (nr.result.Subject() != first) return "mixed";
  }
  return first;
}

}  // namespace zolva::analyzer
