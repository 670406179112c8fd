// The develop family's commands over one shared family record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/options/develop.h"

namespace zolva {
class Interactive;
}  // namespace zolva

namespace zolva::commands::develop {

// The `develop` command with its twelve sub-commands.
std::unique_ptr<cli::Command> Develop();

// The family object, defined in develop.h; a command that needs only its
// terminal and platform clients takes it as the Interactive it is.
class developImpl;
Interactive& interactiveOf(developImpl& impl);

// What the family's commands share: the parsed flags, and the family object
// the pre-run hook builds for the command that runs.
struct family {
  options::DevelopOptions opts;
  std::unique_ptr<developImpl> impl;
};

cli::PositionalArgs maxArgs(int n);
cli::PositionalArgs exactArgs(int n);
std::string outputUse(const std::vector<std::string>& formats);
// An outside account's group with its login, status and logout, which take
// no arguments and show no flags in their use lines.
std::unique_ptr<cli::Command> withLoginCommands(std::unique_ptr<cli::Command> group, std::unique_ptr<cli::Command> login,
                                                std::unique_ptr<cli::Command> status,
                                                std::unique_ptr<cli::Command> logout);

std::unique_ptr<cli::Command> developList(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developAttach(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developRename(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developDelete(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developPolicy(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developCheck(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developCreds(std::shared_ptr<family> fam);

}  // namespace zolva::commands::develop
