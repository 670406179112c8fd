// Bundler's user configuration, a YAML mapping of BUNDLE_ keys: our Ruby
// registry's credential and the two public RubyGems sources mirrored to it
// with fallback off. Lines are replaced or appended, never reformatted; a
// layout that cannot be edited that way is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::bundler {

// The public RubyGems repository.
inline constexpr char kRubyGemsHost[] = "rubygems.org";
inline constexpr char kRubyGemsName[] = "RubyGems.org";
inline constexpr size_t kMaxSize = 4194304;

struct Setting {
  std::string key, value;
};

// Bundler's key of a setting name: "BUNDLE_" + its key spelling.
std::string bundlerKey(std::string_view name);
// A key read from the file in the spelling bundlerKey gives.
std::string bundlerLoadedKey(std::string_view key);
// The credential of `registry` (R) and the four mirror settings.
std::vector<Setting> bundlerSettings(const std::string& registry, const std::string& credentials);

// The file Bundler reads its user settings from.
Result<std::string> bundlerConfigPath(const std::function<std::optional<std::string>(const char*)>& env);
// The file's bytes; none for a missing folder or file.
Result<std::optional<std::string>> readBundlerConfig(const std::string& path);
// `existing` with `settings` set.
Result<std::string> mergeBundlerConfig(const std::optional<std::string>& existing, const std::vector<Setting>& settings);
// Sets our credential in the file at `path`, creating its folder 0700.
Status writeBundlerConfig(const std::string& path, const std::string& registry, const std::string& identity,
                          const std::string& token);

}  // namespace zolva::bundler
