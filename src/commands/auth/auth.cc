// The `auth` family: sign-in, token inspection and hand-out, and the
// credential set-up of other tools. Sub-commands that are not built yet stay
// placeholders.
#include "commands/auth/auth_family.h"
#include "commands/auth/auth_login.h"
#include "commands/families.h"
#include "commands/root.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands {

std::unique_ptr<cli::Command> Auth() {
  auto cmd = GroupNode(reserved::Auth, "Auth related commands for the Zolvane platform.");
  cmd->AddCommand(AuthLogin());
  cmd->AddCommand(authfamily::StatusCmd());
  cmd->AddCommand(authfamily::LogoutCmd());
  cmd->AddCommand(authfamily::AuthConfigure(State().ExperimentalRuby));
  cmd->AddCommand(authfamily::AuthConfigureDocker());
  cmd->AddCommand(authfamily::AuthConfigureNpm());
  cmd->AddCommand(authfamily::AuthConfigureRefreshService());
  cmd->AddCommand(authfamily::PelvarinSTSCmd());
  cmd->AddCommand(authfamily::TokenCmd());
  cmd->AddCommand(authfamily::PullTokenCmd());
  cmd->AddCommand(authfamily::DeleteAccountCmd());
  return cmd;
}

}  // namespace zolva::commands
