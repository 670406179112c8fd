/*
 * Builds the upper nodes of the command tree and hangs the subcommands of the events, IAM and
 * libraries families on them. A group node gets a word, aliases and help but no run function,
 * whereas a placeholder gets one that returns an error. The spinner hooks are a pair: the pre-run
 * puts a spinner into the context and leaves its stop function in a slot that the post-run reads.
 */
#include "commands/families.h"

#include "base/gotext.h"
#include "commands/iam/iam.h"
#include "commands/libraries/libraries.h"
#include "frame/spinnerctx.h"

namespace zolva::commands {

std::unique_ptr<cli::Command> Placeholder(const reserved::Usage& word, std::string short_help, bool hidden) {
  auto cmd = std::make_unique<cli::Command>(std::string(word.Word()), std::move(short_help));
  cmd->aliases = word.Aliases();
  cmd->hidden = hidden;
  // The path is read when the command runs, by which time it has its place in the tree, so the
  // message can name the full path.
  cmd->run = [](cli::Command& c, const cli::Args&) -> Status {
    return Errorf("{} is not available in this build of zolva", gotext::Quote(c.CommandPath()));
  };
  return cmd;
}

void AddSpinnerHooks(cli::Command& cmd) {
  // Both hooks hold this one slot, which outlives the call; the stop function exists only once the
  // pre-run has run.
  auto stop = std::make_shared<spinnerctx::StopFunc>();
  // Assigning the hooks replaces any set on the command earlier.
  cmd.persistent_pre_run = [stop](cli::Command& c, const cli::Args&) -> Status {
    auto [ctx, stopSpinner] = spinnerctx::WithSpinner(c.GetContext(), c.ErrOrStderr());
    c.SetContext(ctx);
    *stop = std::move(stopSpinner);
    return OkStatus();
  };
  cmd.persistent_post_run = [stop](cli::Command&, const cli::Args&) -> Status {
    // The slot is empty if the pre-run never filled it, and calling an empty function would fail.
    if (*stop) (*stop)();
    return OkStatus();
  };
}

std::unique_ptr<cli::Command> GroupNode(const reserved::Usage& word, std::string short_help) {
  auto cmd = std::make_unique<cli::Command>(std::string(word.Word()), std::move(short_help));
  cmd->aliases = word.Aliases();
  return cmd;
}

std::unique_ptr<cli::Command> Events() {
  auto cmd = GroupNode(reserved::Events, "Events related commands for the Zolvane platform.");
  cmd->AddCommand(EventsSubscription());
  return cmd;
}

std::unique_ptr<cli::Command> IAM() {
  auto cmd = GroupNode(reserved::IAM, "IAM related commands for the Zolvane platform.");
  cmd->AddCommand(iam::IAMGroup());
  cmd->AddCommand(iam::IAMOrganizations());
  cmd->AddCommand(iam::IAMFolders());
  cmd->AddCommand(iam::IAMRole());
  cmd->AddCommand(iam::IAMRoleBinding());
  cmd->AddCommand(iam::IAMInvite());
  cmd->AddCommand(iam::IAMIdentityProvider());
  cmd->AddCommand(iam::IAMIdentities());
  cmd->AddCommand(iam::AccountAssociations());
  cmd->AddCommand(iam::IAMExternalGroupRoleMappings());
  return cmd;
}

std::unique_ptr<cli::Command> Libraries() {
  auto cmd = GroupNode(reserved::Libraries, "Ecosystem library related commands.");
  cmd->AddCommand(libraries::LibraryEntitlements());
  cmd->AddCommand(libraries::InventoryCmd());
  cmd->AddCommand(libraries::VerifyCmd());
  cmd->AddCommand(libraries::UpdateHashesCmd());
  cmd->AddCommand(libraries::RemediateCmd());
  cmd->AddCommand(libraries::LibraryPolicy());
  cmd->AddCommand(libraries::LibraryPackages());
  cmd->AddCommand(libraries::LibraryCache());
  cmd->AddCommand(libraries::LibraryStorage());
  cmd->AddCommand(libraries::LibrariesGo());
  return cmd;
}

}  // namespace zolva::commands
