/*
 * Registers three spellings of one sandbox group flag on a single string, so a command reads the
 * same target whichever was typed, with a default taken from the environment at registration.
 */
#include "commands/options/sandbox_parent.h"

#include <cstdlib>

#include "cli/command.h"
#include "cli/flag.h"

namespace zolva::options {
namespace {

std::string envDefault() {
  // A variable set to the empty string counts as unset: with an empty ZOLVA_SANDBOX_GROUP and
  // ZOLVA_SANDBOX_INSTANCE=dev the default is dev.
  for (const char* name : {"ZOLVA_SANDBOX_GROUP", "ZOLVA_SANDBOX_INSTANCE"})
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  return "";
}

}  // namespace

void addSandboxParentFlags(cli::Command& cmd, cli::FlagSet& flags, std::string* target, const std::string& help) {
  std::string usage =
      help + " Defaults to $ZOLVA_SANDBOX_GROUP, then the default.group config value (env: ZOLVANE_DEFAULT_GROUP).";
  std::string def = envDefault();
  // The flags share one target, so they must carry the same default.
  flags.StringVar(target, "parent", "", def, usage);
  flags.StringVar(target, "group", "", def, usage);
  (void)flags.MarkDeprecated("group", "please use --parent.");
  flags.StringVar(target, "instance", "", def, "Alias for --parent.");
  (void)flags.MarkHidden("instance");
  cmd.MarkFlagsMutuallyExclusive({"parent", "group", "instance"});
}

}  // namespace zolva::options
