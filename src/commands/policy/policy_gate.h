// The `policy` group of the root (commands/policy/policies.cc).
#pragma once

#include <memory>

#include "cli/command.h"

namespace zolva::commands::policy {

std::unique_ptr<cli::Command> PolicyGate();

}  // namespace zolva::commands::policy
