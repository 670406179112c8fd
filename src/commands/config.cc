/*
 * Assembles the `config` command group and implements the operations its sub-commands share
 * through one ConfigImpl. The group's pre-run fills that object's `impl`, which confirm and Set
 * dereference, so it has to run before they do. Set changes the running configuration and then the
 * file. promptToSavePreference reaches the same Set without the command group, on a ConfigImpl of
 * its own.
 */
#include "commands/config.h"

#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/config_family.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"
#include "frame/config.h"
#include "frame/interactive.h"
#include "frame/logger.h"
#include "frame/zolverr.h"

namespace zolva::commands {

namespace configfamily {

Result<bool> ConfigImpl::confirm(const std::string& message) {
  Interactive prompt(*impl);
  prompt.SetAssumeYes(interactive.AssumeYes);
  return prompt.ConfirmationPrompt(message, "yes", 3);
}

Result<std::string> ConfigImpl::target() const { return config::OwnFile(State().ConfigPath); }

Status ConfigImpl::Set(const std::string& key, const std::string& value) {
  // Found first, so a failure here leaves the running configuration unchanged.
  ZOLVA_ASSIGN_OR_RETURN(std::string file, config::KeyFile(State().ConfigPath));
  if (!value.empty()) {
    // SaveKey is given the key but no value, so the running configuration must hold the new value
    // by then.
    ZOLVA_RETURN_IF_ERROR(config::Set(key, value));
    ZOLVA_RETURN_IF_ERROR(config::SaveKey(file, key));
  } else {
    ZOLVA_RETURN_IF_ERROR(config::Unset(key));
    ZOLVA_RETURN_IF_ERROR(config::UnsetKey(file, key));
  }
  // The checkout's file is left as it is, and still wins where it stands.
  std::string overlay;
  // Without an overlay the text stays empty and adds nothing to the message; otherwise it begins
  // with a space because it follows the full stop.
  if (config::OverlayHolds(key))
    overlay = fmt::format(" The working folder's file {} sets it too, which takes precedence in that folder.",
                          style::SanitizeStripNewlines(config::OverlayFile()));
  impl->Infof("Property {} {} in {}.{}\n\n", gotext::Quote(key), value.empty() ? "unset" : "set",
              style::SanitizeStripNewlines(file), overlay);
  return OkStatus();
}

Status validatePropertyName(cli::Command&, const std::string& name) {
  if (config::Get(name)) return OkStatus();
  return zolverr::New(Error(), zolverr::kCodeInvalidArgument,
                      fmt::format("{} is not a valid property name. Run zolva config view to see available properties.",
                                  gotext::Quote(name)));
}

}  // namespace configfamily

std::unique_ptr<cli::Command> Config() {
  // One family object shared by the sub-commands, alive as long as they are.
  auto f = std::make_shared<configfamily::ConfigImpl>();

  auto cmd = std::make_unique<cli::Command>(reserved::Config.Use(), "Local config file commands for zolva.");
  cmd->long_help =
      "Local config file commands for zolva.\n\nEvery config property can also be set with an environment variable, "
      "which is\nuseful for scripts and CI. Take the property name, uppercase it, replace dots\nand hyphens with "
      "underscores, and add a `ZOLVANE_` prefix:\n\n  - `default.group` becomes `ZOLVANE_DEFAULT_GROUP`\n  - "
      "`default.skip-version-check` becomes `ZOLVANE_DEFAULT_SKIP_VERSION_CHECK`\n  - `output.silent` becomes "
      "`ZOLVANE_OUTPUT_SILENT`\n\nEnvironment variables take precedence over the config file, and command line\nflags "
      "take precedence over both.\n\nSetting `default.group` supplies the default for --parent, so exporting\n"
      "`ZOLVANE_DEFAULT_GROUP` avoids passing --parent to every command.";
  // `save` already prompts in its own pre-run, which needs `impl`, so this one must run earlier.
  // emplace replaces an Impl that is already there.
  cmd->persistent_pre_run = [f](cli::Command& c, const cli::Args&) -> Status {
    f->impl.emplace(c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    return OkStatus();
  };
  cmd->AddCommand(configfamily::View(f));
  cmd->AddCommand(configfamily::Save(f));
  cmd->AddCommand(configfamily::Edit(f));
  cmd->AddCommand(configfamily::Reset(f));
  cmd->AddCommand(configfamily::Validate(f));
  cmd->AddCommand(configfamily::SetCmd(f));
  cmd->AddCommand(configfamily::UnsetCmd(f));
  return cmd;
}

void promptToSavePreference(const Context& ctx, std::istream& in, printable::Writer err, const std::string& message,
                            const std::string& key, const std::string& value) {
  // `err` serves as both output streams, so the question goes where errors go. A failed prompt
  // counts as a no, with a debug line as its trace.
  auto yes = Interactive(Impl(in, err, err)).ConfirmationPrompt(message, "yes", 3);
  if (!yes.ok()) {
    logging::DebugContextf(ctx, "confirmation failed: {}", yes.error().Message());
    return;
  }
  if (!*yes) return;
  // The group's pre-run has no part in this call, so its step is done by hand. An empty `value`
  // would make Set unset the key.
  configfamily::ConfigImpl f;
  f.impl.emplace(in, err, err);
  Status s = f.Set(key, value);
  if (!s.ok()) f.impl->Errorf("failed to set config: {}\n", s.error().Message());
}

}  // namespace zolva::commands
