// `auth login`: signs a person or a workload in, one exchange per requested
// audience, each checked against the issuer, and for workloads a loop that
// keeps the cached tokens fresh until the process is told to stop.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zolva::commands {

std::unique_ptr<cli::Command> AuthLogin();

}  // namespace zolva::commands
