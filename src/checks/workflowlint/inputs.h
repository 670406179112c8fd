// Tests on job inputs and their sources that other rule groups and callers
// share.
#pragma once

#include <string_view>

namespace zolva::workflowlint {

// A logical name: 1 to 63 bytes, a lower-case ASCII letter first, then
// lower-case letters, digits or "-". Also the resource class name grammar.
bool ValidDataplaneSource(std::string_view source);
// At most 1024 bytes and no rune below U+0020 or equal to U+007F (invalid
// UTF-8 counts as U+FFFD).
bool ValidDataplaneRevision(std::string_view revision);
// Exactly 40 hexadecimal digits, either case.
bool IsCommitSHA(std::string_view ref);

}  // namespace zolva::workflowlint
