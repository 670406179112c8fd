// What the sub-commands of `auth` share. Private to the family's files.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"

namespace zolva::commands::authfamily {

// The sign-in flags of `auth login`, which `auth status` and
// `auth pelvarin-sts` accept as well.
struct SignInFlags {
  bool Headless = false;
  std::string Identity, IdentityProvider, IdentityToken, OrgName, SocialLogin;

  // Adds the six flags; `identityHelp` replaces the help of --identity when given.
  void AddFlags(cli::Command& cmd, const std::string& identityHelp = {});
};

std::unique_ptr<cli::Command> StatusCmd();
std::unique_ptr<cli::Command> TokenCmd();
std::unique_ptr<cli::Command> LogoutCmd();
std::unique_ptr<cli::Command> DeleteAccountCmd();
std::unique_ptr<cli::Command> PelvarinSTSCmd();

}  // namespace zolva::commands::authfamily
