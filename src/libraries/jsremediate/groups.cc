/*
 * Turns a flat list of candidates into consistent groups by package name and checks those groups
 * against the resolved graph. packageGraph supplies the installed entries for a name;
 * validatedYarnBerryAliases finds the unusual names that candidateGroups may then accept. The
 * source checks work on a finished group: groupTargets gives the target for each base version, and
 * trustedRegistrySource decides whether an installed copy may be replaced. They read the group's
 * first member, so a group must not be empty; candidateGroups creates a group only when it has a
 * member to add.
 */
#include "libraries/jsremediate/groups.h"

#include <algorithm>
#include <tuple>

#include "base/gotext.h"
#include "base/semver.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/versions.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jsremediate {

namespace {

// Gives named() something to return by reference when a name is not in the graph.
const std::vector<const jslockfile::Package*> kNoEntries;

// The first member whose current version is `version`, else an empty one.
Candidate memberAt(const candidateGroup& group, const std::string& version) {
  for (const Candidate& c : group)
    if (c.CurrentVersion == version) return c;
  // The empty candidate carries no artifact evidence, so trustedRegistrySource can then accept an
  // entry only by its resolved URL.
  return {};
}

}  // namespace

// The index holds pointers into the caller's vector, so that vector must outlive the graph and
// must not be resized or reordered while the graph is in use.
packageGraph::packageGraph(const std::vector<jslockfile::Package>& packages) : packages_(&packages) {
  for (const jslockfile::Package& p : packages) byName_[p.Name].push_back(&p);
}

const std::vector<const jslockfile::Package*>& packageGraph::named(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? kNoEntries : it->second;
}

// Two packages can share an install name when one is an alias, so the name alone is not enough and
// the registry name is compared too.
std::vector<const jslockfile::Package*> packageGraph::groupEntries(const Candidate& first) const {
  std::vector<const jslockfile::Package*> out;
  for (const jslockfile::Package* p : named(first.PackageName))
    if (p->RegistryQueryName() == first.registryIdentity()) out.push_back(p);
  return out;
}

// emplace keeps the first target for a base. That loses nothing for groups from candidateGroups,
// which refuses two different targets for one name and base.
std::map<std::string, std::string> groupTargets(const candidateGroup& group) {
  std::map<std::string, std::string> targets;
  for (const Candidate& c : group) targets.emplace(c.BaseVersion, c.RemediatedVersion);
  return targets;
}

// Validates the candidates one by one while the maps remember what earlier ones claimed, so a
// contradiction is caught at the second candidate involved. The first problem ends the call and no
// partial groups are returned.
Result<std::vector<candidateGroup>> candidateGroups(const std::vector<Candidate>& candidates,
                                                    const std::optional<std::map<std::string, std::string>>& berryAliases) {
  std::map<std::string, std::string> identities;
  std::map<std::pair<std::string, std::string>, std::string> targets;
  std::map<std::tuple<std::string, std::string, std::string>, const Candidate*> seen;
  std::map<std::string, candidateGroup> groups;
  for (const Candidate& c : candidates) {
    const std::string& identity = c.registryIdentity();
    bool aliasOK = false;
    if (berryAliases) {
      auto it = berryAliases->find(c.PackageName);
      aliasOK = it != berryAliases->end() && it->second == identity;
    }
    // A name that is not a valid npm name passes only if the alias map ties it to this same
    // registry identity; an alias for another package does not help.
    if (!jslockfile::ValidNpmPackageName(c.PackageName) && !aliasOK)
      return Errorf("invalid candidate package name {}", gotext::Quote(c.PackageName));
    if (!c.RegistryName.empty() && !jslockfile::ValidNpmPackageName(c.RegistryName))
      return Errorf("invalid candidate registry name {}", gotext::Quote(c.RegistryName));
    if (c.CurrentVersion.empty() || c.BaseVersion.empty() || c.RemediatedVersion.empty())
      return Errorf("candidate for {} has an empty version", c.PackageName);
    for (auto [label, value] : {std::pair<const char*, const std::string*>{"current", &c.CurrentVersion},
                                {"base", &c.BaseVersion},
                                {"remediation", &c.RemediatedVersion}})
      if (!semver::IsStrict(*value))
        return notRepresentable("candidate for {} has invalid {} semantic version {}", c.PackageName, label,
                                gotext::Quote(*value));
    // emplace leaves an existing entry alone and returns it, so one call both records the first
    // claim and exposes a differing later one. The targets and seen maps below are used the same
    // way.
    auto [known, fresh] = identities.emplace(c.PackageName, identity);
    if (!fresh && known->second != identity)
      return notRepresentable("package identity {} maps to registries {} and {}", c.PackageName, known->second, identity);
    const NormalizedVersion current = normalizeCurrentVersion(c.CurrentVersion);
    if (current.base != c.BaseVersion)
      return notRepresentable("candidate for {} has current version {} outside base {}", c.PackageName,
                              gotext::Quote(c.CurrentVersion), gotext::Quote(c.BaseVersion));
    const ParsedZVR target = parseZVRVersion(c.RemediatedVersion);
    if (target.err || target.base != c.BaseVersion)
      return Errorf("candidate for {} has remediation {} outside base {}", c.PackageName,
                    gotext::Quote(c.RemediatedVersion), gotext::Quote(c.BaseVersion));
    // The target must be strictly ahead: with current sequence 2, target sequence 3 passes, while
    // 2 or 1 is refused.
    if (target.sequence <= current.sequence)
      return notRepresentable("candidate for {} has target {} that does not advance current version {}", c.PackageName,
                              gotext::Quote(c.RemediatedVersion), gotext::Quote(c.CurrentVersion));
    // Several installed versions may share a base, but they must agree on one target because
    // groupTargets keeps a single target per base.
    auto [planned, newBase] = targets.emplace(std::pair{c.PackageName, c.BaseVersion}, c.RemediatedVersion);
    if (!newBase && planned->second != c.RemediatedVersion)
      return notRepresentable("{}@{} has targets {} and {}", c.PackageName, c.BaseVersion, planned->second,
                              c.RemediatedVersion);
    auto [prior, first] = seen.emplace(std::tuple{c.PackageName, c.BaseVersion, c.CurrentVersion}, &c);
    if (!first) {
      // An exact repeat is dropped, so it does not appear twice in its group. The same versions
      // with any other field differing are refused, since nothing here could choose between them.
      if (*prior->second == c) continue;
      return notRepresentable("duplicate candidate {}@{} carries conflicting remediation metadata", c.PackageName,
                              c.CurrentVersion);
    }
    groups[c.PackageName].push_back(c);
  }
  std::vector<candidateGroup> out;
  out.reserve(groups.size());
  for (auto& [name, members] : groups) {
    // This is text order, not version order: base 10.0.0 sorts before 9.0.0 because '1' is less
    // than '9'. It makes the result independent of the input order.
    std::sort(members.begin(), members.end(), [](const Candidate& a, const Candidate& b) {
      return std::tie(a.BaseVersion, a.CurrentVersion) < std::tie(b.BaseVersion, b.CurrentVersion);
    });
    out.push_back(std::move(members));
  }
  return out;
}

std::optional<std::map<std::string, std::string>> validatedYarnBerryAliases(
    ManagerVariant variant, const jslockfile::YarnBerryHandler* berry, const std::vector<Candidate>& candidates,
    const packageGraph& graph) {
  // No map at all means aliases do not apply, while an empty map means none was proven;
  // candidateGroups refuses an invalid npm name in both cases.
  if (variant != ManagerVariant::kYarnBerry || berry == nullptr) return std::nullopt;
  std::map<std::string, std::string> aliases;
  for (const Candidate& c : candidates) {
    if (jslockfile::ValidNpmPackageName(c.PackageName)) continue;
    const std::string& identity = c.registryIdentity();
    if (!jslockfile::ValidNpmPackageName(identity)) continue;
    // The lockfile handler must know a descriptor for this name and version, and the graph must
    // then hold an entry with the same version and registry identity. Failing either, the name is
    // left out here and refused later by candidateGroups.
    if (berry->ResolutionDescriptors(c.PackageName, c.CurrentVersion).empty()) continue;
    for (const jslockfile::Package* p : graph.named(c.PackageName))
      if (p->RegistryQueryName() == identity && p->Version == c.CurrentVersion) {
        aliases[c.PackageName] = identity;
        break;
      }
  }
  return aliases;
}

// One entry under the name with another registry package is enough to refuse, whatever its
// version. A name with no entries passes; validateTreeWideRemediation is the check that refuses an
// empty set.
Status validateResolvedIdentity(const packageGraph& graph, const Candidate& candidate) {
  for (const jslockfile::Package* p : graph.named(candidate.PackageName))
    if (p->RegistryQueryName() != candidate.registryIdentity())
      return notRepresentable("package identity {} resolves to registry packages {} and {}", candidate.PackageName,
                              candidate.registryIdentity(), p->RegistryQueryName());
  return OkStatus();
}

bool isPublicJavaScriptSource(std::string_view resolved, std::string_view registryURL) {
  if (gotext::HasPrefix(resolved, kPublicNpmRegistry) || gotext::HasPrefix(resolved, kPublicYarnRegistry)) return true;
  while (!registryURL.empty() && registryURL.back() == '/') registryURL.remove_suffix(1);
  // An unset route trusts nothing more (an empty base would make every
  // rooted path look like the registry's).
  if (registryURL.empty()) return false;
  // The slash is added back so that a route ending in /npm does not match a URL that continues as
  // /npm-other. The character after it must not be another slash; the size test comes first so
  // that a URL equal to the route plus its slash is not read past its end.
  return gotext::HasPrefix(resolved, std::string(registryURL) + "/") &&
         (resolved.size() == registryURL.size() + 1 || resolved[registryURL.size() + 1] != '/');
}

bool trustedRegistrySource(ManagerVariant variant, std::string_view registryURL, const jslockfile::Package& entry,
                           const Candidate& candidate) {
  // A recorded URL settles the matter alone. Evidence from the candidate counts only for entries
  // without one, so it cannot excuse a URL outside the public registries and the configured route.
  if (!entry.Resolved.empty()) return isPublicJavaScriptSource(entry.Resolved, registryURL);
  // Without a URL, the provenance must have been verified and the evidence must equal what this
  // very entry yields; empty evidence does not count as a match.
  if (!candidate.provenanceVerified || candidate.CurrentArtifact.empty() ||
      candidate.CurrentArtifact != implicitArtifactEvidence(entry))
    return false;
  switch (variant) {
    case ManagerVariant::kBun:
    case ManagerVariant::kPnpmLegacy:
    case ManagerVariant::kPnpm11:
    case ManagerVariant::kYarnBerry: return true;
    // Deno entries also need a valid integrity hash, and variants not listed here are refused when
    // the URL is absent.
    case ManagerVariant::kDeno: return jslockfile::ValidSRIHash(entry.Integrity);
    default: return false;
  }
}

Status validateCandidateSources(ManagerVariant variant, const candidateGroup& group, const packageGraph& graph,
                                std::string_view registryURL) {
  const std::map<std::string, std::string> targets = groupTargets(group);
  for (const jslockfile::Package* p : graph.groupEntries(group.front())) {
    auto target = targets.find(normalizeCurrentVersion(p->Version).base);
    // Entries whose base has no target are left alone, and entries already at the target need no
    // replacement, so the source of neither matters.
    if (target == targets.end() || target->second == p->Version) continue;
    if (!trustedRegistrySource(variant, registryURL, *p, memberAt(group, p->Version)))
      return notRepresentable("remediation would replace a non-public source for {}@{}", p->Name, p->Version);
  }
  return OkStatus();
}

// Stricter than validateCandidateSources: every installed entry of the package must be at its
// target already or be replaceable by it. An entry with no target for its base is a refusal here,
// not something to skip.
Status validateTreeWideRemediation(ManagerVariant variant, const candidateGroup& group, const packageGraph& graph,
                                   std::string_view registryURL) {
  const std::map<std::string, std::string> targets = groupTargets(group);
  const std::vector<const jslockfile::Package*> entries = graph.groupEntries(group.front());
  const std::string_view name = ManagerVariantName(variant);
  if (entries.empty())
    return notRepresentable("{} cannot prove the complete installed versions of {}", name, group.front().PackageName);
  for (const jslockfile::Package* p : entries) {
    const NormalizedVersion current = normalizeCurrentVersion(p->Version);
    auto target = targets.find(current.base);
    if (target != targets.end() && target->second == p->Version) continue;
    if (!trustedRegistrySource(variant, registryURL, *p, memberAt(group, p->Version)))
      return notRepresentable("{} would replace a non-public source for {}@{}", name, p->Name, p->Version);
    if (target == targets.end())
      return notRepresentable("{} would force remediated {} over unresolved {}@{}", name, p->Name, p->Name, p->Version);
    const ParsedZVR parsed = parseZVRVersion(target->second);
    // An equal sequence is let through, a lower one is not: an entry at sequence 3 with target
    // sequence 2 would be moved backwards.
    if (parsed.err || parsed.sequence < current.sequence)
      return notRepresentable("{} would downgrade {}@{} to {}", name, p->Name, p->Version, target->second);
  }
  return OkStatus();
}

}  // namespace zolva::jsremediate
