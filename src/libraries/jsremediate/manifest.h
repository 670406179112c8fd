// The typed view of the root package.json that planning reads; other
// members are ignored.
#pragma once

#include <map>
#include <string>

#include "base/result.h"
#include "base/strict_json.h"

namespace zolva::jsremediate {

struct packageManifest {
  std::string PackageManager;
  std::map<std::string, std::string> Dependencies;
  std::map<std::string, std::string> DevDependencies;
  std::map<std::string, std::string> OptionalDependencies;
  std::map<std::string, strictjson::Value> Overrides;
  std::map<std::string, strictjson::Value> Resolutions;
  std::map<std::string, strictjson::Value> PnpmOverrides;  // "pnpm", member "overrides"
};

// A member of the wrong JSON type is an error naming it.
Result<packageManifest> decodePackageManifest(const strictjson::Value& root);

}  // namespace zolva::jsremediate
