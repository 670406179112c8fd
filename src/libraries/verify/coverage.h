// The coverage arithmetic every report and several analyses share: the
// overall figure of an artifact with nested artifacts, the verified and
// total items behind it, the indeterminate roll-up, and the tallies of a
// report over several inputs. An item is verified only at 100 or more.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libraries/verify/records.h"

namespace zolva::analyzer {

struct ItemCounts {
  int verified = 0;
  int total = 0;
  friend bool operator==(const ItemCounts&, const ItemCounts&) = default;
};

double CalculateOverallVerificationCoverage(const Result& r);
ItemCounts CountArtifacts(const Result& r);
ItemCounts countArtifactsLegacy(const Result& r);
ItemCounts countNestedArtifacts(const std::vector<NestedResult>& nested);
// Marks `r` indeterminate when a direct nested entry is, and says how many.
void rollUpIndeterminate(Result& r);

// One input's result under the text the user typed for it.
struct NamedResult {
  std::string name;
  Result result;
};
// The results of a run over several inputs, in command-line order.
using NamedResults = std::vector<NamedResult>;

struct Tally {
  ItemCounts items;
  int fully = 0, partially = 0, none = 0, results = 0;
  // Verified items over total items, 0 without items.
  double ItemCoverage() const;
  // Fully verified results over all results.
  double FullyVerifiedPercent() const;
};
Tally TallyResults(const NamedResults& results);

// The subject shared by every result, or "mixed".
std::string SharedSubject(const NamedResults& results);

}  // namespace zolva::analyzer
