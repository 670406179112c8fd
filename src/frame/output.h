// Output formats: the global --output/-o option, the format names and the
// usage fragment each command shows for the formats it accepts.
#pragma once

#include <cstdint>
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
// Every name the global flag takes, sorted: the list and the few that
// commands read from it themselves. Its help and its refusal both name these.
const std::vector<std::string>& AcceptedNames();
// A name the global flag may take, or an error naming them all.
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

// Whether a run in `format` keeps standard error for its error's object
// alone (printable::ReserveStderr). Only JSON has an error of that form;
// the other formats print their errors as text, so what else reaches
// standard error spoils nothing a program reads.
bool ReservesStderr(std::string_view format);

// The formats `cmd` prints (its default aside). Any other value of -o is
// refused by CheckPrintable, which the root's pre-run calls before the
// command's own hooks: no picker, lookup or page is fetched, and nothing is
// changed, for output the command cannot print. The refusal keeps the
// command's words: `wording` with the value (quoted when `quoted`) in
// place of "{}", a plain error when `code` is 0.
struct Refusal {
  std::uint32_t code = 0;
  const char* wording = "format option {} is not implemented";
  bool quoted = true;
};
inline constexpr Refusal kNotSupported{.wording = "format option {} is not supported"};
inline constexpr Refusal kUnsupportedOutput{.wording = "unsupported output format: {}", .quoted = false};
void RefuseOtherFormats(cli::Command& cmd, const std::vector<std::string>& names, Refusal refusal = {});
Status CheckPrintable(cli::Command& cmd);

}  // namespace zolva::output
