// The develop family's commands over one shared family record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/develop/develop.h"

namespace zolva::commands::develop {

// What the family's commands share: the parsed flags, and the family object
// the pre-run hook builds for the command that runs.
struct family {
  options::DevelopOptions opts;
  std::unique_ptr<developImpl> impl;
};

cli::PositionalArgs maxArgs(int n);
cli::PositionalArgs exactArgs(int n);
std::string outputUse(const std::vector<std::string>& formats);

std::unique_ptr<cli::Command> developList(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developAttach(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developRename(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developDelete(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developPolicy(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developCheck(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developCreds(std::shared_ptr<family> fam);

}  // namespace zolva::commands::develop
