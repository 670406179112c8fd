// The `auth` family: sign-in, token inspection and hand-out, and the
// credential set-up of other tools. Sub-commands that are not built yet stay
// placeholders.
#include "commands/auth/auth_family.h"
#include "commands/auth/auth_login.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands {

std::unique_ptr<cli::Command> Auth() {
  auto cmd = GroupNode(reserved::Auth, "Auth related commands for the Zolvane platform.");
  cmd->AddCommand(AuthLogin());
  cmd->AddCommand(authfamily::StatusCmd());
  cmd->AddCommand(authfamily::LogoutCmd());
  cmd->AddCommand(Placeholder(reserved::Configure, "Configure a local tool to authenticate to Zolvane."));
  cmd->AddCommand(Placeholder(reserved::NewUsage("configure-docker"), "Configure a Docker credential helper"));
  cmd->AddCommand(Placeholder(reserved::NewUsage("configure-npm"),
                              "Configure npm credentials for Zolvane Libraries for JavaScript"));
  cmd->AddCommand(Placeholder(reserved::NewUsage("configure-refresh-service"),
                              "Manage a background service that keeps Zolvane tokens refreshed"));
  cmd->AddCommand(authfamily::PelvarinSTSCmd());
  cmd->AddCommand(authfamily::TokenCmd());
  cmd->AddCommand(Placeholder(reserved::NewUsage("pull-token", {"pull-tokens"}), "Manage pull tokens."));
  cmd->AddCommand(authfamily::DeleteAccountCmd());
  return cmd;
}

}  // namespace zolva::commands
