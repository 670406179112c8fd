/*
 * Checks the property name, then the value, and hands both to ConfigImpl::Set, which changes the
 * running configuration and the file.
 */
#include "commands/config_family.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/zolverr.h"

namespace zolva::commands::configfamily {

struct ConfigSetOptions : ConfigUnsetOptions {
  std::string Value;
};

std::unique_ptr<cli::Command> SetCmd(std::shared_ptr<ConfigImpl> f) {
  auto cmd = std::make_unique<cli::Command>(reserved::Set.Use({"PROPERTY_NAME", "PROPERTY_VALUE"}),
                                            "Set an individual configuration value property.");
  cmd->long_help =
      "Set an individual configuration value property. Property names are dot delimited and lowercase (for example, "
      "output.color.pass).";
  cmd->example = indent("# Set the api URL\nzolva config set platform.api https://api.zolvane.dev");
  cmd->disable_flags_in_use_line = true;
  // Exactly two arguments, so args[0] and args[1] can be read below without a test.
  cmd->args = argrules::ExactArgs(2);
  cmd->run = [f](cli::Command& c, const cli::Args& args) -> Status {
    ConfigSetOptions o;
    o.Name = args[0];
    o.Value = args[1];
    ZOLVA_RETURN_IF_ERROR(validatePropertyName(c, o.Name));
    // ConfigImpl::Set takes an empty value as a request to unset, so without this test setting ""
    // would remove the property instead of being refused.
    if (o.Value.empty())
      return zolverr::New(Error(), zolverr::kCodeInvalidArgument,
                          "value must be non-empty, remove a property value with zolva config unset");
    return f->Set(o.Name, o.Value);
  };
  return cmd;
}

}  // namespace zolva::commands::configfamily
