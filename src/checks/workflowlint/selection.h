// Planner names, shared with the checks configuration language.
#pragma once

#include <string_view>

namespace zolva::workflowlint {

// 1 to 128 bytes: an ASCII letter, then letters, digits, "-" or "_".
bool ValidPlanName(std::string_view name);

}  // namespace zolva::workflowlint
