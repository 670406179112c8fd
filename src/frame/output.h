// Output formats: the global --output/-o option, the format names and the
// usage fragment each command shows for the formats it accepts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolva::cli {
class Command;
}

namespace zolva::output {

// The global list, in its defined order; "" stands for the command's default.
const std::vector<std::string>& Formats();
bool IsFormat(std::string_view name);

struct OutputOptions {
  std::string Output;

  // Registers the persistent --output/-o on the root.
  void AddPersistentFlags(cli::Command& root);
  // "[--output=a|b]" for the given names (sorted, default dropped), or "".
  static std::string Use(std::vector<std::string> names);
};

// The one instance of the process, filled by the root's flag.
OutputOptions& Global();

}  // namespace zolva::output
