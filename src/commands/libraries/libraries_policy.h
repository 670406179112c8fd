// The `libraries policy` group's sub-commands beyond the five policy
// commands, each given the group's family object.
#pragma once

#include <memory>

#include "cli/command.h"
#include "commands/libraries/libraries_policy_impl.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands::libraries {

std::unique_ptr<cli::Command> LibraryPolicyBinding(const std::shared_ptr<libraryPolicyImpl>& impl);
std::unique_ptr<cli::Command> LibraryPolicyEnable(const std::shared_ptr<libraryPolicyImpl>& impl);
std::unique_ptr<cli::Command> LibraryPolicyDisable(const std::shared_ptr<libraryPolicyImpl>& impl);

// "[--output=json|table]".
std::string policyOutputFragment();
// A sub-command named by `word` (with its aliases) and the usage fragments.
std::unique_ptr<cli::Command> policySubcommand(const reserved::Usage& word, const std::vector<std::string>& fragments,
                                               std::string short_help);

}  // namespace zolva::commands::libraries
