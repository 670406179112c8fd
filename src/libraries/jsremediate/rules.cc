/*
 * Expands a group of candidates into override rules keyed by name and version, and decides for
 * each key whether it may be added. Rules for a JSON manifest are checked against the user's
 * existing ones and written through the editor; rules for pnpm 11 are only collected in a map and
 * checked against each other. The parsers further down split keys and targets for those checks.
 * The first conflict ends the group, and rules added before it stay in the editor or map, so on an
 * error these may hold part of a group.
 */
#include "libraries/jsremediate/rules.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/semver.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/variant.h"
#include "libraries/jsremediate/versions.h"

namespace zolva::jsremediate {

namespace {

std::string dotted(const std::vector<std::string>& section, std::string_view key) {
  std::string out;
  for (const std::string& s : section) out += s + ".";
  return out + std::string(key);
}

// Takes the section by value, so the caller's list is unchanged and can serve for the next key.
std::vector<std::string> withKey(std::vector<std::string> section, const std::string& key) {
  section.push_back(key);
  return section;
}

// For these managers a rule's key names the registry package and its target stays a bare version.
// For the others the key keeps the lockfile name and an alias has to be spelled out in the target.
bool usesRegistryIdentity(ManagerVariant v) {
  return v == ManagerVariant::kBun || v == ManagerVariant::kDeno || v == ManagerVariant::kPnpm11 ||
         v == ManagerVariant::kPnpmLegacy;
}

// Each member's base and current version mapped to its target.
std::map<std::string, std::string> versionTargets(const candidateGroup& group) {
  std::map<std::string, std::string> versions;
  for (const Candidate& c : group) {
    // Both versions get a rule, so the target applies whether the tree asks for the base or for
    // the release now installed. Where the two are equal they fall into one key.
    versions[c.BaseVersion] = c.RemediatedVersion;
    versions[c.CurrentVersion] = c.RemediatedVersion;
  }
  return versions;
}

}  // namespace

std::string overrideRuleTarget(ManagerVariant variant, std::string_view target, const Candidate& candidate) {
  if (usesRegistryIdentity(variant) || candidate.registryIdentity() == candidate.PackageName) return std::string(target);
  return "npm:" + candidate.RegistryName + "@" + std::string(target);
}

std::vector<std::string> sortedRuleKeys(const std::map<std::string, std::string>& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.push_back(k);
  return keys;  // a map iterates in byte order already
}

Status addVersionScopedJSONRules(jsonEditor& editor, const existingRules& existing,
                                 const std::vector<std::string>& section, const candidateGroup& group,
                                 ManagerVariant variant) {
  // The name is read from the first member alone, so the group must not be empty and its members
  // must share one identity.
  const Candidate& first = group.front();
  const std::string& name = usesRegistryIdentity(variant) ? first.registryIdentity() : first.PackageName;
  const std::map<std::string, std::string> versions = versionTargets(group);
  for (const std::string& version : sortedRuleKeys(versions))
    ZOLVA_RETURN_IF_ERROR(addJSONRule(editor, existing, section, name + "@" + version,
                                      overrideRuleTarget(variant, versions.at(version), first)));
  return OkStatus();
}

Status addVersionScopedPlannedRules(plannedRules& planned, const candidateGroup& group) {
  const Candidate& first = group.front();
  const std::map<std::string, std::string> versions = versionTargets(group);
  for (const std::string& version : sortedRuleKeys(versions))
    ZOLVA_RETURN_IF_ERROR(addPlannedRule(planned, first.registryIdentity() + "@" + version,
                                         overrideRuleTarget(ManagerVariant::kPnpm11, versions.at(version), first)));
  return OkStatus();
}

// An exact key is settled first: it is kept, advanced or refused. Only a new key goes on to the
// search for overlapping rules.
Status addJSONRule(jsonEditor& editor, const existingRules& existing, const std::vector<std::string>& section,
                   const std::string& key, const std::string& value) {
  if (auto it = existing.find(key); it != existing.end()) {
    // The wanted value is already there, so no edit is made and a repeated run leaves the rule as
    // it is.
    if (it->second.IsString() && it->second.text == value) return OkStatus();
    // A string that is an earlier release of the same base is replaced. An object, or a string
    // that can't be advanced, is treated as the user's own and refused.
    if (it->second.IsString() && canAdvanceZVRTarget(it->second.text, value)) return editor.set(withKey(section, key), value);
    return ruleConflict("{} is already set", dotted(section, key));
  }
  if (std::optional<std::string> overlap = overlappingJSONRule(existing, key, ""))
    return ruleConflict("{} overlaps existing rule {}", dotted(section, key), *overlap);
  return editor.set(withKey(section, key), value);
}

std::optional<std::string> overlappingJSONRule(const existingRules& rules, std::string_view key, const std::string& path) {
  for (const auto& [k, v] : rules) {
    const std::string here = path.empty() ? k : path + "." + k;
    if (overrideRulesOverlap(k, key)) return here;
    if (v.IsObject()) {
      existingRules nested;
      for (const strictjson::Member& m : v.members) nested.emplace(m.name, m.value);
      if (std::optional<std::string> found = overlappingJSONRule(nested, key, here)) return found;
    }
  }
  return std::nullopt;
}

Status addPlannedRule(plannedRules& planned, const std::string& key, const std::string& value) {
  // emplace leaves a present value alone, so the same target given twice is accepted and a
  // different one is reported with both values.
  auto [it, fresh] = planned.emplace(key, value);
  if (!fresh && it->second != value) return ruleConflict("{} has targets {} and {}", key, it->second, value);
  return OkStatus();
}

overrideRule splitOverrideRule(std::string_view key) {
  if (size_t gt = key.rfind('>'); gt != std::string_view::npos) key = key.substr(gt + 1);
  size_t resume = 0;
  if (gotext::HasPrefix(key, "@") || key.find("/@") != std::string_view::npos) {
    size_t scope = key.rfind("/@");
    size_t from = scope == std::string_view::npos ? 0 : scope + 2;
    size_t slash = key.find('/', from);
    // A scope with no package name after it has no selector to find, so the whole key becomes the
    // name.
    if (slash == std::string_view::npos) return {std::string(key), ""};
    resume = slash + 1;
  }
  size_t at = key.find('@', resume);
  if (at == std::string_view::npos) return {std::string(key), ""};
  return {std::string(key.substr(0, at)), std::string(key.substr(at + 1))};
}

// A name also matches as the last part of a path, so "a/b" overlaps "b". A scoped name is compared
// whole: "x/@s/b" overlaps "@s/b", but "@s/b" doesn't overlap "b", which is another package.
bool overrideNamesOverlap(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto endsWithSlash = [](std::string_view s, std::string_view tail) {
    // The size test comes first because the index of the slash would otherwise run below zero.
    return s.size() > tail.size() && gotext::HasSuffix(s, tail) && s[s.size() - tail.size() - 1] == '/';
  };
  if (gotext::HasPrefix(a, "@")) return endsWithSlash(b, a);
  if (gotext::HasPrefix(b, "@")) return endsWithSlash(a, b);
  return endsWithSlash(a, b) || endsWithSlash(b, a);
}

// Leaves just the version part: "npm:bar@^1.0.0" and "npm:^1.0.0" both become "^1.0.0".
std::string normalizeOverrideSelector(std::string_view selector) {
  if (!gotext::HasPrefix(selector, "npm:")) return std::string(selector);
  std::string_view rest = selector.substr(4);
  size_t at = rest.rfind('@');
  return std::string(at == std::string_view::npos ? rest : rest.substr(at + 1));
}

bool overrideRulesOverlap(std::string_view existingKey, std::string_view newKey) {
  const overrideRule existing = splitOverrideRule(existingKey), next = splitOverrideRule(newKey);
  if (existing.name.empty() || next.name.empty() || !overrideNamesOverlap(existing.name, next.name)) return false;
  // A rule without a selector covers every version, so matching names are enough.
  if (existing.selector.empty() || next.selector.empty()) return true;
  auto version = semver::ParseLenient(normalizeOverrideSelector(next.selector));
  auto range = semver::Constraint::Parse(normalizeOverrideSelector(existing.selector));
  if (!version.ok() || !range.ok()) return true;
  return range->Check(*version);
}

overrideTarget splitOverrideTarget(std::string_view value) {
  if (!gotext::HasPrefix(value, "npm:")) return {"", std::string(value)};
  std::string_view rest = value.substr(4);
  size_t at = rest.rfind('@');
  if (at == std::string_view::npos || at == 0) return {"", ""};
  return {std::string(rest.substr(0, at)), std::string(rest.substr(at + 1))};
}

// The package and base must be the same and the sequence must rise, so a rule is never moved to an
// equal or older rebuild, nor to another base.
bool canAdvanceZVRTarget(std::string_view existing, std::string_view next) {
  const overrideTarget a = splitOverrideTarget(existing), b = splitOverrideTarget(next);
  if (a.name != b.name) return false;
  const ParsedZVR from = parseZVRVersion(a.version), to = parseZVRVersion(b.version);
  if (from.err || to.err || from.base != to.base) return false;
  return from.sequence < to.sequence;
}

std::string yarnBerryResolutionKey(std::string_view descriptor, std::string_view managerVersion,
                                   const Candidate& candidate) {
  ManagerVersion v = parseManagerVersion(managerVersion, "yarn");
  if (!v.ok || v.major > 3) return std::string(descriptor);
  std::string out(descriptor);
  if (candidate.registryIdentity() == candidate.PackageName)
    if (size_t at = out.find("@npm:"); at != std::string::npos) out.replace(at, 5, "@");
  return out;
}

// Accepts "foo" and "@s/foo" and refuses "", "@s", "a/b" and "@s/a/b": a further "@" or "/" would
// be taken for a separator in a resolution key.
bool yarnBerryResolutionIdentitySupported(std::string_view name) {
  auto plain = [](std::string_view s) {
    return !s.empty() && s.find('@') == std::string_view::npos && s.find('/') == std::string_view::npos;
  };
  if (gotext::HasPrefix(name, "@")) {
    std::string_view rest = name.substr(1);
    size_t slash = rest.find('/');
    return slash != std::string_view::npos && plain(rest.substr(0, slash)) && plain(rest.substr(slash + 1));
  }
  return plain(name);
}

}  // namespace zolva::jsremediate
