/*
 * Turns the specifier that the root manifest has for a remediated package into an exact pin, or
 * refuses when no single answer exists. The steps build on one another: the declaration is found,
 * its alias use is checked against the package manager, one member of the candidate group is
 * chosen by the versions in the package graph, and the new specifier is made from that member's
 * target. An empty optional means there is nothing to pin, while an error ends the planning of the
 * group. No state is kept between calls.
 */
#include "libraries/jsremediate/pins.h"

#include <set>

#include "base/gotext.h"
#include "base/semver.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/variant.h"
#include "libraries/jsremediate/versions.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jsremediate {

namespace {

// A plain range such as ^1.2.0 does not split as an alias and so gives false, as does an alias of
// another package.
bool aliasNames(std::string_view spec, std::string_view registryName) {
  std::optional<npmAlias> alias = splitNpmAliasSpecifier(spec);
  return alias && alias->name == registryName;
}

}  // namespace

std::optional<npmAlias> splitNpmAliasSpecifier(std::string_view spec) {
  if (!gotext::HasPrefix(spec, "npm:")) return std::nullopt;
  std::string_view rest = spec.substr(4);
  // The last @ parts name from range because a scoped name starts with one: @scope/pkg@^1.0.0
  // splits at index 10. A hit at index 0 is the scope's own @, as in npm:@scope/pkg, which has no
  // range.
  size_t at = rest.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view name = rest.substr(0, at), range = rest.substr(at + 1);
  if (!jslockfile::ValidNpmPackageName(name) || range.empty()) return std::nullopt;
  return npmAlias{std::string(name), std::string(range)};
}

Result<std::optional<directDeclaration>> findDirectDeclaration(const packageManifest& manifest,
                                                               const Candidate& candidate) {
  const std::pair<const char*, const std::map<std::string, std::string>*> sections[] = {
      {"dependencies", &manifest.Dependencies},
      {"devDependencies", &manifest.DevDependencies},
      {"optionalDependencies", &manifest.OptionalDependencies}};
  // Aliases are looked for only when the candidate is installed under its registry name; one
  // installed under another name is found by that name alone.
  const bool plain = candidate.registryIdentity() == candidate.PackageName;
  std::vector<directDeclaration> exact, aliases;
  for (const auto& [section, entries] : sections) {
    if (auto it = entries->find(candidate.PackageName); it != entries->end())
      exact.push_back({section, it->first, it->second});
    if (!plain) continue;
    for (const auto& [name, spec] : *entries)
      if (name != candidate.PackageName && aliasNames(spec, candidate.registryIdentity()))
        aliases.push_back({section, name, spec});
  }
  // An entry under the installed name wins over aliases: with foo and bar: npm:foo@^1 both
  // declared, foo is returned and bar is ignored.
  const std::vector<directDeclaration>& found = exact.empty() ? aliases : exact;
  // Two hits leave no single specifier to rewrite, be it one name in two sections or two aliases
  // of one package.
  if (found.size() > 1)
    return notRepresentable("{} is declared in multiple dependency sections", candidate.PackageName);
  if (found.empty()) return std::optional<directDeclaration>();
  return std::optional<directDeclaration>(found.front());
}

Status validateAliasRemediation(ManagerVariant variant, std::string_view managerVersion,
                                const std::optional<directDeclaration>& declaration, const Candidate& candidate) {
  const bool aliased = candidate.registryIdentity() != candidate.PackageName;
  // A key equal to the installed name still counts as an alias declaration if its spec is an npm:
  // alias of the registry package.
  const bool aliasDeclaration =
      declaration && (declaration->name != candidate.PackageName || aliasNames(declaration->spec, candidate.registryIdentity()));
  if (!aliased && !aliasDeclaration) return OkStatus();
  bool pass = false;
  switch (variant) {
    case ManagerVariant::kNpm: {
      ManagerVersion v = parseManagerVersion(managerVersion, "npm");
      // Major 11 passes and major 10 is refused; a version that does not parse passes as well.
      pass = !v.ok || v.major >= 11;
      break;
    }
    case ManagerVariant::kDeno:
    case ManagerVariant::kYarnClassic:
    case ManagerVariant::kYarnBerry: pass = true; break;
    // Bun and both pnpm variants end up here, so they are refused once an alias is involved.
    default: pass = false;
  }
  if (pass) return OkStatus();
  return notRepresentable("{} cannot safely force npm alias {} to registry package {} transitively",
                          ManagerVariantName(variant), declaration ? declaration->name : candidate.PackageName,
                          candidate.registryIdentity());
}

// Finds the base version the declared range resolves to now and returns the group member with that
// base. With ^1.2.0 declared and 1.2.3 and 2.0.0 in the graph, the one accepted base is 1.2.3. The
// group must not be empty.
Result<std::optional<Candidate>> selectDirectCandidate(const directDeclaration& declaration,
                                                       const candidateGroup& group, const packageGraph& graph) {
  const Candidate& first = group.front();
  const std::string& identity = first.registryIdentity();
  std::string range = declaration.spec;
  if (gotext::HasPrefix(declaration.spec, "npm:")) {
    std::optional<npmAlias> alias = splitNpmAliasSpecifier(declaration.spec);
    if (!alias) return notRepresentable("invalid npm alias {}", gotext::Quote(declaration.spec));
    // The key is an alias of some other registry package, so this group has nothing to pin there.
    if (alias->name != identity) return std::optional<Candidate>();
    range = alias->range;
  }
  auto constraint = semver::Constraint::Parse(range);
  if (!constraint.ok())
    return notRepresentable("direct dependency {} uses a range that cannot identify its resolved base: {}",
                            declaration.name, gotext::Quote(declaration.spec));

  // Graph entries under the declared key are preferred, since an alias is installed under its own
  // key; the candidate's name is the fallback.
  std::string lookup = first.PackageName;
  for (const jslockfile::Package* p : graph.named(declaration.name))
    if (p->RegistryQueryName() == identity) {
      lookup = declaration.name;
      break;
    }
  std::vector<const jslockfile::Package*> declared;
  for (const jslockfile::Package* p : graph.named(lookup))
    if (p->RegistryQueryName() == identity) declared.push_back(p);

  // A set, so two rebuilds of the same base count as one resolved base.
  std::set<std::string> bases;
  for (const jslockfile::Package* p : declared) {
    const NormalizedVersion n = normalizeCurrentVersion(p->Version);
    auto base = semver::ParseStrict(n.base);
    if (!base.ok()) continue;
    bool accepted = constraint->Check(*base);
    // A range that is already an exact rebuilt version can reject the bare base, so the full
    // version gets a second try.
    if (!accepted)
      if (auto full = semver::ParseStrict(p->Version); full.ok()) accepted = constraint->Check(*full);
    if (accepted) bases.insert(n.base);
  }
  // With no matching graph entry, the bases of the candidates themselves are tested against the
  // range.
  if (declared.empty())
    for (const Candidate& c : group)
      if (auto base = semver::ParseLenient(c.BaseVersion); base.ok() && constraint->Check(*base)) bases.insert(c.BaseVersion);
  if (bases.empty()) return std::optional<Candidate>();
  if (bases.size() > 1)
    return notRepresentable("direct dependency {} range {} matches {} resolved bases", declaration.name,
                            gotext::Quote(declaration.spec), bases.size());
  const std::string& base = *bases.begin();
  const Candidate* picked = nullptr;
  for (const Candidate& c : group)
    if (c.BaseVersion == base) {
      picked = &c;
      break;
    }
  if (picked == nullptr) return std::optional<Candidate>();
  const ParsedZVR target = parseZVRVersion(picked->RemediatedVersion);
  if (target.err)
    return notRepresentable("direct dependency {} has invalid remediation target {}", declaration.name,
                            gotext::Quote(picked->RemediatedVersion));
  // A copy of the same base with a higher sequence than the target would be downgraded by the pin,
  // so it is refused.
  for (const jslockfile::Package* p : declared) {
    const NormalizedVersion n = normalizeCurrentVersion(p->Version);
    if (n.base == base && n.sequence > target.sequence)
      return notRepresentable("direct dependency {} range {} may resolve to {}, which is newer than target {}",
                              declaration.name, gotext::Quote(declaration.spec), p->Version, picked->RemediatedVersion);
  }
  // The declared key resolves to entries under a name other than the picked candidate's, so the
  // pin is not made from this group.
  if (!declared.empty() && lookup != picked->PackageName) return std::optional<Candidate>();
  return std::optional<Candidate>(*picked);
}

Result<std::string> pinDirectSpecifier(std::string_view spec, std::string_view target, const Candidate& candidate) {
  if (gotext::HasPrefix(spec, "npm:")) {
    std::string_view rest = spec.substr(4);
    size_t at = rest.rfind('@');
    if (at == std::string_view::npos || at == 0) return notRepresentable("invalid npm alias {}", gotext::Quote(spec));
    const std::string name(rest.substr(0, at));
    // An empty RegistryName means no separate registry identity was recorded, so there is nothing
    // to compare the alias with.
    if (!candidate.RegistryName.empty() && candidate.RegistryName != name)
      return notRepresentable("alias {} targets {}, not {}", candidate.PackageName, name, candidate.RegistryName);
    return "npm:" + name + "@" + std::string(target);
  }
  // Writing a bare version here would switch the dependency from the aliased package to the one
  // that owns the key's name.
  if (!candidate.RegistryName.empty() && candidate.RegistryName != candidate.PackageName)
    return notRepresentable("direct dependency {} resolves as alias for {} but manifest specifier {} is not an npm alias",
                            candidate.PackageName, candidate.RegistryName, gotext::Quote(spec));
  // A colon marks protocol forms such as workspace:, file: or a URL; replacing one of those or a
  // path with a version would change where the package comes from.
  if (spec.find(':') != std::string_view::npos || gotext::HasPrefix(spec, ".") || gotext::HasPrefix(spec, "/"))
    return notRepresentable("direct dependency {} uses non-registry specifier {}", candidate.PackageName,
                            gotext::Quote(spec));
  return std::string(target);
}

}  // namespace zolva::jsremediate
