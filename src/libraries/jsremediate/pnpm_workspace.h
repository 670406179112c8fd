// pnpm 11 reads overrides from pnpm-workspace.yaml. The file is read under
// strict rules (no aliases, merge keys, repeated keys or second documents,
// whose meaning pnpm might read differently) and edited in place: replaced
// scalars change only their own bytes, new rules are appended at the
// indentation of the overrides mapping, comments and layout stay.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/yaml.h"

namespace zolva::jsremediate {

inline constexpr std::string_view kPnpmWorkspaceFile = "pnpm-workspace.yaml";

struct pnpmWorkspacePlan {
  std::string path;
  std::optional<std::string> before;  // absent: no file
  std::string after;
  bool changed = false;
};

// `rules` maps override selector to target.
Result<pnpmWorkspacePlan> planPnpmWorkspace(const std::string& root, const std::map<std::string, std::string>& rules);
// The same on the file's content (absent: no file) at `path`.
Result<pnpmWorkspacePlan> planPnpmWorkspaceContent(const std::string& path, const std::optional<std::string>& before,
                                                   const std::map<std::string, std::string>& rules);
// The one document of the file; none for a stream without any.
Result<std::optional<yaml::Node>> decodePnpmWorkspaceYAML(std::string_view data);
Status validatePnpmWorkspaceNode(const yaml::Node* node);
// The `packages` patterns of the file; none when it declares none (or is
// empty). Refused as decodePnpmWorkspaceYAML refuses, and when `packages`
// is not a list of scalars.
Result<std::optional<std::vector<std::string>>> pnpmWorkspacePackages(std::string_view data);
// Refusals before a synchronisation runs: configDependencies would have pnpm
// install and run package-supplied configuration.
Status validatePnpmWorkspaceForSync(std::string_view data);
Status validatePnpmLockfileForSync(std::string_view data);

}  // namespace zolva::jsremediate
