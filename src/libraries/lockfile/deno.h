// deno.lock (version 5), read only: the npm packages reachable from the
// workspace's declared dependencies, walking JSR and npm packages.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/lockfile/package.h"

namespace zolva::jslockfile {

struct denoNPMEntry {
  std::string Integrity;
  std::string Tarball;
  std::vector<std::string> Dependencies;
  std::vector<std::string> OptionalDependencies;
  std::vector<std::string> OptionalPeers;
};

struct denoJSREntry {
  std::vector<std::string> Dependencies;
};

struct denoPackageJSONConfiguration {
  std::vector<std::string> Dependencies;
  std::vector<std::string> DevDependencies;
};

struct denoWorkspaceMember {
  std::vector<std::string> Dependencies;
  std::vector<std::string> DevDependencies;
  denoPackageJSONConfiguration PackageJSON;
};

struct denoWorkspaceConfiguration {
  denoWorkspaceMember Root;  // the root's lists sit directly in `workspace`
  std::map<std::string, denoWorkspaceMember> Members;
  std::map<std::string, denoWorkspaceMember> Links;
};

struct denoLockfile {
  std::string Version;
  std::map<std::string, std::string> Specifiers;
  std::map<std::string, denoNPMEntry> NPM;
  std::map<std::string, denoJSREntry> JSR;
  denoWorkspaceConfiguration Workspace;
};

struct denoPackageNode {
  std::string kind;  // "npm" or "jsr"
  std::string id;    // name "@" version
  std::string name;  // the name the package is reached under
};

// A workspace dependency that no `specifiers` key resolves is skipped and
// named in `unresolvedRoots` (when given); every other dangling or
// ambiguous reference refuses the whole file.
Result<std::vector<Package>> parseDenoPackages(std::string_view data,
                                               std::vector<std::string>* unresolvedRoots = nullptr);

std::vector<std::string> denoWorkspaceRoots(const denoWorkspaceConfiguration& workspace);
void appendDenoWorkspaceMemberRoots(std::vector<std::string>& roots, const denoWorkspaceMember& member);
void appendDenoWorkspaceConfigurationRoots(std::vector<std::string>& roots,
                                           const std::map<std::string, denoWorkspaceMember>& members);
Result<std::pair<std::string, std::string>> splitDenoPackageID(std::string_view id);
Result<std::pair<std::string, std::string>> splitDenoSpecifier(std::string_view specifier);
Result<denoPackageNode> resolveDenoSpecifier(std::string_view specifier,
                                             const std::map<std::string, std::string>& specifiers);
Result<denoPackageNode> resolveDenoNPMDependency(
    std::string_view dependency, const std::map<std::string, std::vector<std::string>>& idsByName);

}  // namespace zolva::jslockfile
