// What the sub-commands of `config` share: the family object and its
// operations. Private to the family's files.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "cli/command.h"
#include "commands/options/options.h"
#include "frame/impl.h"

namespace zolva::commands::configfamily {

struct ConfigImpl {
  // Set and read by the diagnostics of `config validate`.
  bool requiredEndpointsValid = false;
  bool grpcEnabledAPI = false, grpcEnabledOIDC = false, httpEnabledAPI = false, httpEnabledOIDC = false;

  std::optional<Impl> impl;  // built by the group's pre-run
  options::InteractiveOptions interactive;

  // Changes `key` in the running configuration and in the user's own file
  // (config::KeyFile); an empty value unsets. Prints "Property %q set in
  // FILE." (or unset) on success, and says so when the working folder's
  // file sets the key too.
  Status Set(const std::string& key, const std::string& value);
  // The file `save` and `edit` write, always the user's own: --config (or
  // ZOLVA_CONFIG), else the default file.
  Result<std::string> target() const;
  // Asks "Do you want to continue?" after `message` (default yes, 3 tries);
  // --yes answers at once.
  Result<bool> confirm(const std::string& message);
};

std::unique_ptr<cli::Command> View(std::shared_ptr<ConfigImpl> f);
std::unique_ptr<cli::Command> Save(std::shared_ptr<ConfigImpl> f);
std::unique_ptr<cli::Command> Edit(std::shared_ptr<ConfigImpl> f);
std::unique_ptr<cli::Command> Reset(std::shared_ptr<ConfigImpl> f);
std::unique_ptr<cli::Command> SetCmd(std::shared_ptr<ConfigImpl> f);
std::unique_ptr<cli::Command> UnsetCmd(std::shared_ptr<ConfigImpl> f);
std::unique_ptr<cli::Command> Validate(std::shared_ptr<ConfigImpl> f);

struct ConfigUnsetOptions {
  std::string Name;
};

// The test of `set` and `unset`: the name must be a key of the record.
Status validatePropertyName(cli::Command& cmd, const std::string& name);

}  // namespace zolva::commands::configfamily
