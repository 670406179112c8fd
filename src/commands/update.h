// `zolva update`: installs the latest verified release over this program.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zolva::commands {

std::unique_ptr<cli::Command> Update();

}  // namespace zolva::commands
