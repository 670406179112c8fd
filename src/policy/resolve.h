// Turning a `--policy` argument (an id or a name) into exactly one of the
// organization's policies. Names are unique only together with a resource
// type, so a name may need the requested types to decide.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "policy/messages.h"

namespace zolva::policy {


// True when the policy has a resource type and every requested type equals
// its key byte for byte.
bool policyResourceTypeMatches(const pv1::Policy& p, const std::vector<std::string>& requested);
// "  - name (id) supports <full resource type>" per policy, one per line.
std::string formatPolicyCandidates(const std::vector<const pv1::Policy*>& policies);

// The policy `argument` names among `policies` (the organization's, in
// server order); `group` is quoted in the not-found message.
Result<pv1::Policy> resolvePolicyAmong(const pv1::PolicyList& policies, std::string_view group,
                                       std::string_view argument, const std::vector<std::string>& requested);

}  // namespace zolva::policy
