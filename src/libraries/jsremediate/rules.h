// Tree-wide override rules in the project's manager's own format, refused
// where they would collide with a rule the user wrote, and advancing an
// earlier remediation of the same base.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/strict_json.h"
#include "libraries/jsremediate/groups.h"
#include "libraries/jsremediate/manifest_editor.h"
#include "libraries/jsremediate/records.h"

namespace zolva::jsremediate {

using existingRules = std::map<std::string, strictjson::Value>;
using plannedRules = std::map<std::string, std::string>;

std::string overrideRuleTarget(ManagerVariant variant, std::string_view target, const Candidate& candidate);
std::vector<std::string> sortedRuleKeys(const std::map<std::string, std::string>& m);

// npm, Deno and pnpm before 11: one rule per member's current and base version.
Status addVersionScopedJSONRules(jsonEditor& editor, const existingRules& existing,
                                 const std::vector<std::string>& section, const candidateGroup& group,
                                 ManagerVariant variant);
// The same keys and values for pnpm 11, collected for pnpm-workspace.yaml.
Status addVersionScopedPlannedRules(plannedRules& planned, const candidateGroup& group);

Status addJSONRule(jsonEditor& editor, const existingRules& existing, const std::vector<std::string>& section,
                   const std::string& key, const std::string& value);
std::optional<std::string> overlappingJSONRule(const existingRules& rules, std::string_view key, const std::string& path);
Status addPlannedRule(plannedRules& planned, const std::string& key, const std::string& value);

struct overrideRule {
  std::string name, selector;
};
overrideRule splitOverrideRule(std::string_view key);
bool overrideNamesOverlap(std::string_view a, std::string_view b);
bool overrideRulesOverlap(std::string_view existingKey, std::string_view newKey);
std::string normalizeOverrideSelector(std::string_view selector);
struct overrideTarget {
  std::string name, version;
};
overrideTarget splitOverrideTarget(std::string_view value);
bool canAdvanceZVRTarget(std::string_view existing, std::string_view next);

std::string yarnBerryResolutionKey(std::string_view descriptor, std::string_view managerVersion,
                                   const Candidate& candidate);
bool yarnBerryResolutionIdentitySupported(std::string_view name);

}  // namespace zolva::jsremediate
