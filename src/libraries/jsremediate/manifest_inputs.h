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

Result<std::vector<FileInput>> collectProjectManifestInputs(const std::string& root, const std::string& rootManifestPath,
                                                            const std::string& rootManifestBytes, ManagerVariant variant);
Result<std::vector<std::string>> projectManifestPaths(const std::string& root);
Status validateYarnManifestFetchers(const strictjson::Value& manifest);
Result<std::vector<jslockfile::YarnManifestPatchFile>> yarnManifestProjectPatchFiles(const strictjson::Value& manifest);
// The patch file's path under `base`, refused when it is not a plain
// relative path or leads out of `root`, lexically or through links.
Result<std::string> resolveProjectPatchPath(const std::string& root, const std::string& base, const std::string& patch);

}  // namespace zolva::jsremediate
