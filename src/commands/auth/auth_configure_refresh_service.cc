// `auth configure-refresh-service install|uninstall`: a user-level service
// that keeps the cached tokens fresh by running `auth login --refresh-all`
// (or `--refresh-only` for chosen audiences).
#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/auth/auth_family.h"
#include "commands/auth/auth_refresh_service.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "libraries/ecosystem_table/libraries_host.h"

namespace zolva::commands::authfamily {

namespace {

using Slot = std::shared_ptr<std::unique_ptr<serviceBackend>>;

// What pre_run hands to run. Members are destroyed in reverse order, so the backend goes before
// the Interactive it was built with; keep `in` declared first.
struct backendHolder {
  std::unique_ptr<Interactive> in;
  std::unique_ptr<serviceBackend> backend;
};

// Fills the holder for the current operating system. The Interactive has to exist first because
// the backend is built from it. On an error the backend stays unset, so the callers' pre_run must
// pass the error on.
Status chooseBackend(cli::Command& c, backendHolder& h) {
  h.in = std::make_unique<Interactive>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
  ZOLVA_ASSIGN_OR_RETURN(h.backend, newServiceBackend(*h.in, currentOS()));
  return OkStatus();
}

// Builds `install`. Its pre_run checks the audiences and picks the backend, and run hands the list
// to that backend.
std::unique_ptr<cli::Command> authConfigureServiceInstallCmd() {
  // Shared because the flag stores into this vector and both callbacks read it after this function
  // has returned. An empty list is passed on as it is and stands for every cached token.
  auto audiences = std::make_shared<std::vector<std::string>>();
  auto h = std::make_shared<backendHolder>();
  auto cmd = std::make_unique<cli::Command>("install", "Install a background service for automatic token refresh");
  cmd->long_help =
      "Install (or update) a user-level service that refreshes Zolvane tokens\nin the background.\n\nBy default the "
      "service refreshes every cached token: the audiences to refresh\nare discovered by scanning the local token "
      "cache on each refresh cycle, so\ntokens created later are picked up without restarting the service.\n\nWith "
      "--audience, the service refreshes only the given audiences instead.\n\nRerunning install updates the "
      "existing service in place.";
  // The help text needs some host to show, so a failed lookup falls back to a fixed name instead
  // of failing the construction of the command.
  cmd->example = indent(fmt::format(
      "\n# Install (or update) the token refresh service.\nzolva auth configure-refresh-service install\n\n# Refresh "
      "only specific audiences.\nzolva auth configure-refresh-service install --audience {} --audience {}\n",
      libraries::librariesRegistryHostFor("https://issuer.zolvane.dev", "js").value_or("libraries.zolvane.dev"),
      "apk.zolvane.dev"));
  cmd->args = argrules::NoArgs;
  cmd->LocalFlags().StringArrayVar(audiences.get(), "audience", "", {},
                                   "Audience to refresh (can be specified multiple times). Defaults to refreshing "
                                   "every cached token.");
  cmd->pre_run = [audiences, h](cli::Command& c, const cli::Args&) -> Status {
    // Checked before a backend is chosen, so a mistyped audience is reported as a usage error
    // whatever the system offers. For example, `a b` is refused for its space, and the message
    // quotes the value found.
    if (auto bad = invalidRefreshAudience(*audiences))
      return argrules::InvalidArgument(
          fmt::format("invalid audience {}: must not contain commas, whitespace, or quotes", gotext::Quote(*bad)), c);
    return chooseBackend(c, *h);
  };
  // Dereferences the backend without a check, so it relies on pre_run having succeeded.
  cmd->run = [audiences, h](cli::Command&, const cli::Args&) -> Status { return h->backend->Install(*audiences); };
  return cmd;
}

// Builds `uninstall`, which shares chooseBackend with `install` but adds the answer to the
// confirmation prompt.
std::unique_ptr<cli::Command> authConfigureServiceUninstallCmd() {
  auto yes = std::make_shared<bool>(false);
  auto h = std::make_shared<backendHolder>();
  auto cmd = std::make_unique<cli::Command>("uninstall", "Uninstall the background token-refresh service");
  cmd->long_help = "Uninstall the background token-refresh service.\n\nThis stops the service and removes its files.";
  cmd->example = indent("\n# Uninstall the token refresh service.\nzolva auth configure-refresh-service uninstall\n");
  cmd->args = argrules::NoArgs;
  cmd->LocalFlags().BoolVar(yes.get(), "yes", "y", false, "Skip confirmation prompt");
  // The order is fixed: SetAssumeYes needs the backend that chooseBackend creates. The value of
  // --yes is read here, not when the command is built, because the flags have not been parsed at
  // that point.
  cmd->pre_run = [yes, h](cli::Command& c, const cli::Args&) -> Status {
    ZOLVA_RETURN_IF_ERROR(chooseBackend(c, *h));
    h->backend->SetAssumeYes(*yes);
    return OkStatus();
  };
  cmd->run = [h](cli::Command&, const cli::Args&) -> Status { return h->backend->Uninstall(); };
  return cmd;
}

}  // namespace

// A parent node without a run of its own here; the work is done by its two children. Each child
// has its own holder, so they share no state.
std::unique_ptr<cli::Command> AuthConfigureRefreshService() {
  auto cmd = GroupNode(reserved::NewUsage("configure-refresh-service"),
                       "Manage a background service that keeps Zolvane tokens refreshed");
  cmd->long_help =
      "Manage a user-level background service that keeps Zolvane tokens refreshed\nby periodically running 'zolva "
      "auth login --refresh-only'.\n\nThe service manager is selected automatically for your operating "
      "system:\nsystemd (Linux) or launchd (macOS). By default every cached token is\nrefreshed; specific audiences "
      "can be selected at install time instead.";
  cmd->AddCommand(authConfigureServiceInstallCmd());
  cmd->AddCommand(authConfigureServiceUninstallCmd());
  return cmd;
}

}  // namespace zolva::commands::authfamily
