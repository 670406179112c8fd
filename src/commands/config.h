// The `config` family: view, save, edit, reset, set and unset the local
// configuration.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "cli/command.h"

namespace zolva::commands {

std::unique_ptr<cli::Command> Config();

// Asks with `message`; on yes sets `key` to `value` in the running
// configuration and the target file. Failures are printed, never returned
// (the sign-in flow offers to remember the user's choice this way).
void promptToSavePreference(const Context& ctx, std::istream& in, printable::Writer err, const std::string& message,
                            const std::string& key, const std::string& value);


}  // namespace zolva::commands
