// The text form of a list of refusals for people, and the fix texts by
// rule id.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "checks/workflowlint/lint.h"

namespace zolva::workflowlint {

// Refusals grouped by rule and message, in the order first met, each group
// with its paths and, when the rule has one, a fix line. Empty for none.
std::string Report(const std::vector<Refusal>& refusals);
// The same for the first `listed` of `total` refusals, across `rules`
// rules in all: the count says all of them, the groups the listed alone.
std::string ReportOfFirst(const std::vector<Refusal>& listed, size_t total, size_t rules);

// The one-line fix of a rule id, or "" when it has none.
std::string_view Fix(std::string_view feature);

}  // namespace zolva::workflowlint
