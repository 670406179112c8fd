// Candidate groups and the checks that run before any rule is written: a
// consistent candidate set, one registry package per name, and every
// installed copy a rule would replace coming from a public source.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/lockfile/package.h"
#include "libraries/lockfile/yarn_berry.h"

namespace zolva::jsremediate {

inline constexpr std::string_view kPublicNpmRegistry = "https://registry.npmjs.org/";
inline constexpr std::string_view kPublicYarnRegistry = "https://registry.yarnpkg.com/";

// The resolved graph indexed by install name once, entries in graph order.
class packageGraph {
 public:
  explicit packageGraph(const std::vector<jslockfile::Package>& packages);
  const std::vector<jslockfile::Package>& all() const { return *packages_; }
  const std::vector<const jslockfile::Package*>& named(std::string_view name) const;
  // The entries of a group: its name, and its first member's registry identity.
  std::vector<const jslockfile::Package*> groupEntries(const Candidate& first) const;

 private:
  const std::vector<jslockfile::Package>* packages_;
  std::unordered_map<std::string_view, std::vector<const jslockfile::Package*>> byName_;
};

using candidateGroup = std::vector<Candidate>;

// One group per PackageName in byte order, members by (BaseVersion,
// CurrentVersion) in byte order.
Result<std::vector<candidateGroup>> candidateGroups(const std::vector<Candidate>& candidates,
                                                    const std::optional<std::map<std::string, std::string>>& berryAliases);

// Alias names (not valid npm names) that Yarn Berry resolves to a valid
// registry package at the candidate's version; none unless Yarn Berry.
std::optional<std::map<std::string, std::string>> validatedYarnBerryAliases(
    ManagerVariant variant, const jslockfile::YarnBerryHandler* berry, const std::vector<Candidate>& candidates,
    const packageGraph& graph);

Status validateResolvedIdentity(const packageGraph& graph, const Candidate& candidate);
Status validateCandidateSources(ManagerVariant variant, const candidateGroup& group, const packageGraph& graph,
                                std::string_view registryURL);
Status validateTreeWideRemediation(ManagerVariant variant, const candidateGroup& group, const packageGraph& graph,
                                   std::string_view registryURL);
bool trustedRegistrySource(ManagerVariant variant, std::string_view registryURL, const jslockfile::Package& entry,
                           const Candidate& candidate);
bool isPublicJavaScriptSource(std::string_view resolved, std::string_view registryURL);

// Each member's base version mapped to its target.
std::map<std::string, std::string> groupTargets(const candidateGroup& group);

}  // namespace zolva::jsremediate
