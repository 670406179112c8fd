// Positional-argument rules of commands, the check for mistyped
// sub-commands that runs before the tree executes, and the --since parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/timefmt.h"
#include "cli/command.h"

namespace zolva::argrules {

Status NoArgs(cli::Command& cmd, const cli::Args& args);
cli::PositionalArgs ExactArgs(int n);
cli::PositionalArgs MinArgs(int n);
cli::PositionalArgs MaximumNArgs(int n);
cli::PositionalArgs RangeArgs(int min, int max);

// The usage line an invalid-argument error shows for `cmd`: its path less
// its own name, then its usage pattern.
std::string UsageLine(cli::Command& cmd);
// An invalid-argument error for `cmd`.
Error InvalidArgument(std::string message, cli::Command& cmd);

// Refuses an unknown word under a group command (with suggestions), or
// applies the found command's argument rule; nothing when the parser will
// report the problem itself.
Status UnknownSubcommandError(cli::Command& root, const cli::Args& args);

// "", an RFC 3339 time (offset kept) or YYYY-MM-DD (midnight UTC).
Result<Time> ParseSince(std::string_view text);

}  // namespace zolva::argrules
