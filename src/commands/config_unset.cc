#include "commands/config_family.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"
#include "frame/argrules.h"

namespace zolva::commands::configfamily {

std::unique_ptr<cli::Command> UnsetCmd(std::shared_ptr<ConfigImpl> f) {
  auto cmd = std::make_unique<cli::Command>(reserved::Unset.Use({"PROPERTY_NAME"}),
                                            "Unset a configuration property and return it to default.");
  cmd->long_help =
      "Unset a configuration property and return it to default. Property names are dot delimited and lowercase (for "
      "example, output.color.pass).";
  cmd->example = indent("\n# Return the pass color to its default\nzolva config unset output.color.pass");
  cmd->disable_flags_in_use_line = true;
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [f](cli::Command& c, const cli::Args& args) -> Status {
    ConfigUnsetOptions o{args[0]};
    ZOLVA_RETURN_IF_ERROR(validatePropertyName(c, o.Name));
    return f->Set(o.Name, "");
  };
  return cmd;
}

}  // namespace zolva::commands::configfamily
