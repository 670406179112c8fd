// What a mistyped word may have meant: commands and flags suggest alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolva::cli {

// Edit distance between two byte strings (insertions, deletions, substitutions).
int Levenshtein(std::string_view a, std::string_view b);

// Whether `candidate` is near `typed`, case aside: within `maxDistance`
// edits, or starting with it.
bool IsNear(std::string_view typed, std::string_view candidate, int maxDistance);

// "\n\nDid you mean this?\n" and one tab-led line per name, or "" for none.
std::string SuggestionBlock(const std::vector<std::string>& names);

}  // namespace zolva::cli
