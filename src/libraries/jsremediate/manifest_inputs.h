// Every file the lockfile synchronisation reads besides the lockfile: each
// package.json of the project and, for Yarn Berry, each patch file they
// name. Yarn manifests that would fetch executable code, and patch
// references that leave the project, are refused while reading them.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "base/strict_json.h"
#include "libraries/jsremediate/records.h"
#include "libraries/lockfile/yarn_reference.h"

namespace zolva::jsremediate {

// The root's manifest and its workspaces' (as the root declares them for
// the variant's manager) must parse; any other that does not is kept as an
// input, unread, and named in `skipped`.
Result<std::vector<FileInput>> collectProjectManifestInputs(const std::string& root, const std::string& rootManifestPath,
                                                            const std::string& rootManifestBytes, ManagerVariant variant,
                                                            std::vector<SkippedManifest>& skipped);
// The workspace folders a root declares: glob patterns relative to the root
// ("packages/*", "tools/**", "!excluded"), or every folder when the
// declaration cannot be read as such.
struct workspaceDeclaration {
  bool everyFolder = false;
  std::vector<std::string> patterns;  // as written, "!" for exclusions
  // Whether the folder (relative to the root, "" for the root) is declared.
  bool declares(std::string_view folder) const;
};
Result<workspaceDeclaration> declaredWorkspaces(const std::string& root, const strictjson::Value& rootManifest,
                                                ManagerVariant variant);
Result<std::vector<std::string>> projectManifestPaths(const std::string& root);
Status validateYarnManifestFetchers(const strictjson::Value& manifest);
Result<std::vector<jslockfile::YarnManifestPatchFile>> yarnManifestProjectPatchFiles(const strictjson::Value& manifest);
// The patch file's path under `base`, refused when it is not a plain
// relative path or leads out of `root`, lexically or through links.
Result<std::string> resolveProjectPatchPath(const std::string& root, const std::string& base, const std::string& patch);

}  // namespace zolva::jsremediate
