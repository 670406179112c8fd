#include "commands/config.h"

#include <istream>
#include <optional>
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

namespace {

// "\"#0000ff\", from your own file P", or "its default, \"\"".
std::string inForce(const config::OwnSetting& s) {
  const bool* flag = std::get_if<bool>(&s.value);
  std::string value = flag ? (*flag ? "true" : "false") : gotext::Quote(std::get<std::string>(s.value));
  return s.from.empty() ? "its default, " + value : value + ", from " + s.from;
}

}  // namespace

Status ConfigImpl::Set(const std::string& key, const std::string& value) {
  ZOLVA_ASSIGN_OR_RETURN(std::string file, config::KeyFile(State().ConfigPath, key));
  // Unset in a checkout's file, an overlay key falls back to what the
  // user's own file, the environment or a flag says, else its default.
  std::optional<config::OwnSetting> below;
  if (!value.empty()) {
    ZOLVA_RETURN_IF_ERROR(config::Set(key, value));
    ZOLVA_RETURN_IF_ERROR(config::SaveKey(file, key));
  } else {
    if (config::LoadedFromCurrentDir() && file == config::OverlayFile() && config::IsOverlayKey(key))
      below = config::WithoutOverlay(key);
    ZOLVA_RETURN_IF_ERROR(config::Unset(key));
    ZOLVA_RETURN_IF_ERROR(config::UnsetKey(file, key));
  }
  // In a checkout the file is either the user's own or the checkout's.
  if (below) {
    impl->Infof("Property {} unset in {}. Now in force: {}.\n\n", gotext::Quote(key),
                style::SanitizeStripNewlines(file), style::SanitizeStripNewlines(inForce(*below)));
    return OkStatus();
  }
  impl->Infof("Property {} {} in {}.\n\n", gotext::Quote(key), value.empty() ? "unset" : "set",
              style::SanitizeStripNewlines(file));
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
  auto yes = Interactive(Impl(in, err, err)).ConfirmationPrompt(message, "yes", 3);
  if (!yes.ok()) {
    logging::DebugContextf(ctx, "confirmation failed: {}", yes.error().Message());
    return;
  }
  if (!*yes) return;
  configfamily::ConfigImpl f;
  f.impl.emplace(in, err, err);
  Status s = f.Set(key, value);
  if (!s.ok()) f.impl->Errorf("failed to set config: {}\n", s.error().Message());
}

}  // namespace zolva::commands
