// The organization and folder families of `zolva iam`.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zolva::commands::iam {

std::unique_ptr<cli::Command> IAMOrganizations();
std::unique_ptr<cli::Command> IAMFolders();

}  // namespace zolva::commands::iam
