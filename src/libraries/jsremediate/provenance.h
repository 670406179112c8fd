// Registry provenance of lockfile entries that record no resolved URL: an
// SRI integrity is public when the libraries registry publishes the same
// version with a hash the entry holds; a Yarn Berry checksum is public when
// the registry Yarn itself would use is one of the allowed public ones and
// the libraries registry publishes the version. Anything that makes Yarn's
// choice uncertain makes the package unproven, never an error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/strict_json.h"
#include "libraries/lockfile/package.h"
#include "libraries/registry/npm_client.h"

namespace zolva::jsremediate {

// The strict reader of project manifests: one value, valid UTF-8, no
// repeated member name at any depth, numbers kept as written.
Result<strictjson::Value> decodeUniqueJSON(std::string_view data);

// A hash of 128 hexadecimal characters, alone or after "<cachekey>/".
bool validYarnBerryChecksum(std::string_view checksum);

// https, no user, query, fragment or port, and the libraries registry's
// "/javascript", the npm registry or the Yarn registry.
bool isAllowedImplicitRegistry(std::string_view value);

struct yarnRegistryConfig {
  std::string npmRegistryServer;
  std::map<std::string, std::string> npmScopes;  // scope (as written) -> npmRegistryServer
  bool uncertain = false;                        // a key that makes Yarn's registry uncertain is set
};
Result<yarnRegistryConfig> decodeYarnRegistryConfig(std::string_view data);

// The registry Yarn would use for `registryName`, or nullopt when it
// cannot be determined. `environment` absent means this process's; an
// empty `home` means the user's home directory.
Result<std::optional<std::string>> yarnBerryRegistry(const std::string& root, std::string_view registryName,
                                                     const std::optional<std::vector<std::string>>& environment,
                                                     const std::string& home);

class IntegrityProvenanceVerifier : public jslockfile::RegistryProvenanceVerifier {
 public:
  jslockregistry::Client* Registry = nullptr;
  std::string Root;
  std::string Home;
  std::optional<std::vector<std::string>> Environment;

  Result<bool> IsPublicRegistryPackage(const Context& ctx, const jslockfile::Package& pkg) override;
};

}  // namespace zolva::jsremediate
