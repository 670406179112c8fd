// The one lockfile synchronisation per manager variant, and the sanitised
// .npmrc through which every manager reaches the libraries registry: the
// project's file reduced to the registry line and one credential line for
// it, refused when it is ambiguous or depends on the environment.
// Credentials read here are never printed or logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/jsremediate/runner.h"

namespace zolva::jsremediate {

inline constexpr std::string_view kYarnModulesPrefix = "zolva-yarn-modules-";

struct zvrNpmConfig {
  std::string registry;
  std::string token;
  std::string encodedIdentity;
};

struct sanitizedNpmrc {
  std::string bytes;
  zvrNpmConfig config;
};

using cleanupFunc = std::function<Status()>;

struct syncCommand {
  Command command;
  cleanupFunc cleanup;  // never empty; removes what the command needs outside ROOT
};

Result<std::string> registryAuthKey(const std::string& registryURL);
Result<sanitizedNpmrc> sanitizeNpmrc(std::string_view data, const std::string& registry);
Result<std::vector<std::string>> yarnBerryEnvironment(const std::string& root, const std::string& registry);
// The staged plan's synchronisation, run in its Root.
Result<syncCommand> syncCommandForRegistry(const std::string& registry, const Plan& plan);

}  // namespace zolva::jsremediate
