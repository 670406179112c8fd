// The `checks` family (alias `ci`): a repository's checks on the sandbox
// plane, and its configuration linted offline.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace zolva::commands::checks {

std::unique_ptr<cli::Command> Checks();
std::unique_ptr<cli::Command> checksValidate();

// One line of text from a guest, the repository or the plane, fit for a
// table cell or a message: line feeds become spaces, then controls, invisible
// and bidirectional marks and the remaining line breaks go.
std::string guestCell(std::string_view text);

}  // namespace zolva::commands::checks
