/*
 * Measures how far a typed word is from a known name and lays out the names worth offering.
 */
#include "cli/suggest.h"

#include <algorithm>

#include "base/gotext.h"

namespace zolva::cli {

int Levenshtein(std::string_view a, std::string_view b) {
  // Two rows are enough: prev holds the distances for the first i-1 bytes of a, cur those for i.
  // The swap leaves the finished row in prev, which is why the result is read there.
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

bool IsNear(std::string_view typed, std::string_view candidate, int maxDistance) {
  std::string lower = gotext::ToLower(typed), name = gotext::ToLower(candidate);
  // "st" is three edits from "start" but still near, being its prefix; an empty typed word is near
  // every name.
  return Levenshtein(lower, name) <= maxDistance || name.compare(0, lower.size(), lower) == 0;
}

std::string SuggestionBlock(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& n : names) out += "\t" + n + "\n";
  return out;
}

}  // namespace zolva::cli
