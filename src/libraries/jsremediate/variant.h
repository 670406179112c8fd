// The package-manager variant of a project, from its lockfile and the
// manager's release, and the check of a declared packageManager.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/lockfile/yarn_berry.h"

namespace zolva::jsremediate {

struct DetectedVariant {
  ManagerVariant variant = ManagerVariant::kNpm;
  std::unique_ptr<jslockfile::YarnBerryHandler> berry;  // for "yarn-berry" only
};

Result<DetectedVariant> detectManagerVariant(std::string_view manager, const std::string& lockfilePath,
                                             std::string_view managerVersion);

struct ManagerVersion {
  int64_t major = 0;
  int64_t minor = 0;
  bool ok = false;
};
// "10.4.1", "pnpm@10.4.1", "pnpm 10", "v2.7.1" ...; the patch part is ignored.
ManagerVersion parseManagerVersion(std::string_view version, std::string_view manager);

// A declared packageManager ("name@version") must name the detected manager.
Status validateDeclaredManager(std::string_view declared, std::string_view detected);

}  // namespace zolva::jsremediate
