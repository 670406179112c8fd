// Directory outputs and the tree inputs that mount them.
#pragma once

#include <string_view>

namespace zolva::workflowlint {

// One non-empty path component of valid UTF-8, at most 256 bytes, without
// ".", "/", "\" or NUL.
bool ValidOutputName(std::string_view name);

}  // namespace zolva::workflowlint
