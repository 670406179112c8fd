// Exact pins of direct dependencies: when a remediated package is declared
// by the root package.json, its specifier becomes the exact rebuilt version
// (or an npm alias of it), besides the tree-wide rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "libraries/jsremediate/groups.h"
#include "libraries/jsremediate/manifest.h"
#include "libraries/jsremediate/records.h"

namespace zolva::jsremediate {

struct directDeclaration {
  std::string section;  // "dependencies", "devDependencies" or "optionalDependencies"
  std::string name;
  std::string spec;
};

Result<std::optional<directDeclaration>> findDirectDeclaration(const packageManifest& manifest,
                                                               const Candidate& candidate);

struct npmAlias {
  std::string name, range;
};
// "npm:<name>@<range>" with a valid name and a non-empty range.
std::optional<npmAlias> splitNpmAliasSpecifier(std::string_view spec);

Status validateAliasRemediation(ManagerVariant variant, std::string_view managerVersion,
                                const std::optional<directDeclaration>& declaration, const Candidate& candidate);

// The member whose target the declaration is pinned to, if any.
Result<std::optional<Candidate>> selectDirectCandidate(const directDeclaration& declaration,
                                                       const candidateGroup& group, const packageGraph& graph);

Result<std::string> pinDirectSpecifier(std::string_view spec, std::string_view target, const Candidate& candidate);

}  // namespace zolva::jsremediate
