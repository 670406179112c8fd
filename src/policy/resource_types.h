// Policy resource types: identifiers "<namespace>/<kind>@<version>", keyed
// by the text before "@", and the shorthands users type for them (the
// repository first, then each visible library ecosystem).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "policy/messages.h"

namespace zolva::libraries {
struct PolicyResourceType;
}  // namespace zolva::libraries

namespace zolva::policy {

using libraries::PolicyResourceType;

// "<registry namespace>/Repo@v1".
std::string RepoResourceType();
// The identifier's key: the text before the first "@".
std::string ResourceTypeKey(std::string_view identifier);

// The table, built on each use: Repo, then the visible library ecosystems.
std::vector<PolicyResourceType> policyResourceTypes();
std::string resourceTypeShorthand(std::string_view identifier);
// The policy's resource type: the singular field, else the first of the list.
std::string policyResourceType(const pv1::Policy& p);
std::string policyResourceTypeLabel(const pv1::Policy& p);
bool lookupPolicyResourceTypeShorthand(std::string_view shorthand, std::string* identifier);
std::vector<std::string> policyResourceTypeShorthands();
std::string policyResourceTypeHelpTable();
std::string normalizePolicyResourceType(std::string_view value);
Result<std::string> expandResourceTypeShorthand(std::string_view value);

}  // namespace zolva::policy
