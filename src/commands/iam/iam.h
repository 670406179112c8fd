// The families of `zolva iam` built so far.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zolva::commands::iam {

// Declares the functions that build the `iam` command families. Each returns its command in a
// unique_ptr, so the caller owns it and can move it into a parent command.
std::unique_ptr<cli::Command> IAMOrganizations();
std::unique_ptr<cli::Command> IAMFolders();
std::unique_ptr<cli::Command> IAMIdentities();
std::unique_ptr<cli::Command> IAMRole();
std::unique_ptr<cli::Command> IAMRoleBinding();
std::unique_ptr<cli::Command> IAMIdentityProvider();
std::unique_ptr<cli::Command> IAMExternalGroupRoleMappings();
std::unique_ptr<cli::Command> IAMGroup();
std::unique_ptr<cli::Command> IAMInvite();
std::unique_ptr<cli::Command> AccountAssociations();

}  // namespace zolva::commands::iam
