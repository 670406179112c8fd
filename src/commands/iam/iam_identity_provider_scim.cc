// zolva iam identity-providers scim: the SCIM provisioning of an identity
// provider; the switch on and off lives here, the token, users and groups
// commands in files of their own.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "commands/families.h"
#include "commands/iam/iam_identity_provider.h"
#include "commands/iam/iam_role.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/identity_provider_picker.h"
#include "base/sanitize.h"
#include "frame/zolverr.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;

// Holds the argument rule shared by the SCIM list commands, the builder of the enable and disable
// commands, and the `scim` parent that joins them to the token, users and groups sub-trees. One
// builder makes both switches: its flag is captured by value and picks the wording, the prompt and
// the value sent to the service. As for the rule itself, zero or one argument passes, and two give
// "accepts at most 1 arg(s), received 2".
Status atMostOneProvider(cli::Command&, const cli::Args& args) {
  if (args.size() <= 1) return OkStatus();
  return Errorf("accepts at most {} arg(s), received {}", 1, args.size());
}

namespace {

// Appended directly to the one-line help of either switch, so the leading space is needed to
// separate the sentences.
constexpr char kSwitchHelpTail[] =
    " The identity provider's SCIM configuration is created when its first SCIM token is generated, so run `zolva iam "
    "identity-providers scim token generate` before switching provisioning on or off.";

std::unique_ptr<cli::Command> scimSetEnabled(const std::shared_ptr<identityProviderImpl>& impl, bool enabled) {
  const reserved::Usage& word = enabled ? reserved::Enable : reserved::Disable;
  std::string shortHelp = enabled ? "Enable SCIM provisioning for an identity provider."
                                  : "Disable SCIM provisioning for an identity provider.";
  auto yes = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cli::Command>(word.Use({"IDENTITY_PROVIDER"}), shortHelp);
  cmd->long_help = shortHelp + kSwitchHelpTail;
  cmd->args = argrules::ExactArgs(1);
  // For enable no --yes flag is registered, so this sets false; that has no effect there, because
  // only disable asks for confirmation.
  cmd->pre_run = [impl, yes](cli::Command&, const cli::Args&) -> Status {
    impl->in->SetAssumeYes(*yes);
    return OkStatus();
  };
  cmd->run = [impl, enabled](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    // Resolving comes first because the prompt shows the provider's name and the service call
    // needs its ID, whichever way the user referred to it.
    ZOLVA_ASSIGN_OR_RETURN(facade::IdentityProvider p, in.IdentityProvider().Validate(ctx, args[0]));
    if (!enabled) {
      // Newlines are stripped from the name so that it cannot break the prompt over several lines.
      ZOLVA_RETURN_IF_ERROR(confirmChange(
          in, "You are about to disable SCIM provisioning for identity provider " +
                  style::SanitizeStripNewlines(p.Name) + ". Inbound provisioning will stop."));
    }
    // The same call serves both directions. The message below is printed only once the service has
    // accepted the change.
    Status done = impl->Providers().SetScimEnabled(ctx, p.ID, enabled);
    if (!done.ok()) return zolverr::Proto(done.error());
    in.Infof("SCIM provisioning {} for identity provider {}\n", enabled ? "enabled" : "disabled", p.ID);
    return OkStatus();
  };
  // The flag writes through a raw pointer; the copy of `yes` captured by the pre-run keeps the
  // bool alive after this function returns.
  if (!enabled) cmd->LocalFlags().BoolVar(yes.get(), "yes", "y", false, "Skip confirmation prompt");
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> IdentityProviderScim(const std::shared_ptr<identityProviderImpl>& impl) {
  auto cmd = GroupNode(reserved::NewUsage("scim"), "Manage SCIM provisioning for an identity provider.");
  cmd->AddCommand(scimTokenGroup(impl));
  cmd->AddCommand(scimUsersGroup(impl));
  cmd->AddCommand(scimGroupsGroup(impl));
  cmd->AddCommand(scimSetEnabled(impl, true));
  cmd->AddCommand(scimSetEnabled(impl, false));
  return cmd;
}

}  // namespace zolva::commands::iam
