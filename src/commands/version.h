// `zolva version`: the build metadata as text, JSON or the bare version.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"

namespace zolva::commands {

std::unique_ptr<cli::Command> Version();

// The text form: the word in FIGlet capitals, "zolva: Zolvane Control", a
// blank line and the aligned metadata lines.
std::string VersionText(const std::string& word, const std::string& shortHelp);

}  // namespace zolva::commands
