// .npmrc files as npm reads them: "key=value" lines, ";" and "#" comments,
// "[section]" headers. Merge rewrites only the keys it is given, keeping
// every other line byte for byte and the file's line-ending style; Load
// reads the registry of each package scope along the chain of files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::npmrc {

struct Setting {
  std::string Key, Value;
};

// Lower-case scope with its "@" -> registry URL without trailing slashes.
struct Config {
  std::map<std::string, std::string> ScopeRegistries;
};

// `existing` (none for a missing file) with the top-level lines of the
// settings' keys and of `remove` dropped and the settings written where
// the first dropped line was, else before the first section, else at the end.
std::string Merge(const std::optional<std::string>& existing, const std::vector<Setting>& settings,
                  const std::vector<std::string>& remove);

// The scope registries of the project files from `startDir` up to the
// root (nearest first), then of the user file (NPM_CONFIG_USERCONFIG, else
// <home>/.npmrc; `home` empty: the user's home). A file that cannot be read
// (other than a missing one) is an error.
Result<Config> Load(const std::string& startDir, const std::string& home);

}  // namespace zolva::npmrc
