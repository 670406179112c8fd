/*
 * Shows which files would be deleted, asks, and then resets the configuration. A no ends with exit
 * status 0 before anything is touched, and the failures that config::Reset returns are joined into
 * one error.
 */
#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/config.h"
#include "commands/config_family.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/zolverr.h"

namespace zolva::commands::configfamily {

std::unique_ptr<cli::Command> Reset(std::shared_ptr<ConfigImpl> f) {
  auto cmd = std::make_unique<cli::Command>(reserved::Reset.Use({options::InteractiveOptions::Use()}),
                                            "Remove local zolva config files and restore defaults.");
  cmd->disable_flags_in_use_line = true;
  cmd->args = argrules::NoArgs;
  f->interactive.AddFlags(*cmd);
  cmd->run = [f](cli::Command&, const cli::Args&) -> Status {
    std::vector<std::string> lines{
        "The following configuration files will be deleted, if they exist, and configurations reverted to default "
        "values:"};
    // Lists the default paths alone, which is why the text after them says that a --config file
    // stays.
    for (const auto& p : config::DefaultConfigPaths()) lines.push_back(" - " + p);
    lines.push_back("\nFiles passed by --config flag will not be deleted.\n");
    ZOLVA_ASSIGN_OR_RETURN(bool yes, f->confirm(gotext::Join(lines, "\n")));
    if (!yes) return zolverr::Exit(0);
    auto failures = config::Reset();
    // An empty list is success. Otherwise failures "a" and "b" are reported together as "a; b".
    if (failures.empty()) return OkStatus();
    std::vector<std::string> texts;
    for (const auto& e : failures) texts.push_back(e.Message());
    return zolverr::New(Error(), zolverr::kCodeConfig, gotext::Join(texts, "; "));
  };
  return cmd;
}

}  // namespace zolva::commands::configfamily
