// The sandbox group flags shared by the develop family, the checks
// commands and `checks migrate`.
#pragma once

#include <string>

namespace zolva::cli {
class Command;
class FlagSet;
}  // namespace zolva::cli

namespace zolva::options {

// --parent, the deprecated --group and the hidden --instance, all writing
// `target` and mutually exclusive. The default is $ZOLVA_SANDBOX_GROUP,
// else $ZOLVA_SANDBOX_INSTANCE, read now.
void addSandboxParentFlags(cli::Command& cmd, cli::FlagSet& flags, std::string* target, const std::string& help);

}  // namespace zolva::options
