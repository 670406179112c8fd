/*
 * Writes the running configuration to the target file in two steps: the pre-run finds the target
 * and asks, and the run writes. A no returns an exit with status 0 from the pre-run, ahead of the
 * write.
 */
#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/config_family.h"
#include "commands/reserved/reserved.h"
#include "frame/config.h"
#include "frame/zolverr.h"

namespace zolva::commands::configfamily {

std::unique_ptr<cli::Command> Save(std::shared_ptr<ConfigImpl> f) {
  auto cmd = std::make_unique<cli::Command>(reserved::Save.Use({"[--config FILE]", options::InteractiveOptions::Use()}),
                                            "Save the current zolva config to a config file.");
  f->interactive.AddFlags(*cmd);
  // Held by a shared pointer because both lambdas use it after this function has returned.
  auto target = std::make_shared<std::string>();
  cmd->pre_run = [f, target](cli::Command&, const cli::Args&) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(*target, f->target());
    ZOLVA_ASSIGN_OR_RETURN(bool yes,
                           f->confirm(fmt::format("Will save the zolva configuration file to {}.", gotext::Quote(*target))));
    if (!yes) return zolverr::Exit(0);
    return OkStatus();
  };
  cmd->run = [target](cli::Command&, const cli::Args&) -> Status { return config::Save(*target); };
  return cmd;
}

}  // namespace zolva::commands::configfamily
