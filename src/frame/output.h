// Output formats: the global --output/-o option, the format names and the
// usage fragment each command shows for the formats it accepts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::cli {
class Command;
class FlagSet;
struct Flag;
}  // namespace zolva::cli

namespace zolva::output {

// The global list, in its defined order; "" stands for the command's default.
const std::vector<std::string>& Formats();
bool IsFormat(std::string_view name);
// A name the global flag may take (the list, and the few that commands
// read from it themselves), or an error naming them all.
Status CheckFormat(std::string_view name);

struct OutputOptions {
  std::string Output;

  // Registers the persistent --output/-o on the root.
  void AddPersistentFlags(cli::Command& root);
  // "[--output=a|b]" for the given names (sorted, default dropped), or "".
  static std::string Use(std::vector<std::string> names);
};

// The one instance of the process, filled by the root's flag.
OutputOptions& Global();

// A command's own --output/-o that names an output format and, for that
// command, takes the place of the global one. Defined here, so that the
// entry prints the command's errors in the format it was given (a command
// whose own -o is a path defines it as an ordinary flag).
cli::Flag& OwnFormatFlag(cli::FlagSet& flags, std::string* target, std::string def, std::string usage);

// The output format a finished command ran with: its own format flag's
// value when given on the command line, else the global one.
std::string FormatOf(cli::Command& cmd);

}  // namespace zolva::output
