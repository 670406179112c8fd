// The paged listings of the policies API the commands stand on: every page
// of an organization's policies and of a group's bindings (page cap, a
// repeated token stops), and what is found through them. A failed call is
// the remote-call error with its status.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "policy/bindings.h"
#include "policy/messages.h"

namespace zolva::policy {

// Every policy visible to the organization at the root of `group`, in
// server order, with total_count their number.
Result<pv1::PolicyList> listOrgPolicies(const Context& ctx, platform::policiesv1::Clients& api, std::string_view group);
// Every binding under `group`, every page.
Result<pv1::BindingList> listBindings(const Context& ctx, platform::policiesv1::Clients& api, std::string_view group);

// The policies of each distinct organization of the bindings, by id, and
// why an organization's policies could not be listed, by organization: its
// bindings are listed all the same. An interrupt ends the lookup.
struct BindingPolicies {
  PolicyMap policies;
  std::map<std::string, Error> unread;
};
Result<BindingPolicies> bindingPolicyLookup(const Context& ctx, platform::policiesv1::Clients& api,
                                            const pv1::BindingList& bindings);

Result<pv1::Policy> resolvePolicy(const Context& ctx, platform::policiesv1::Clients& api, std::string_view group,
                                  std::string_view argument, const std::vector<std::string>& requested);

// Every override under `group` (every one visible when `group` is empty).
Result<pv1::OverrideList> listAllOverrides(const Context& ctx, platform::policiesv1::Clients& api,
                                           std::string_view group);

// The bindings and overrides under the organization that name `policyID`,
// counted over every page of both listings.
struct policyReferences {
  int bindings = 0;
  int overrides = 0;
};
Result<policyReferences> countCustomPolicyReferences(const Context& ctx, platform::policiesv1::Clients& api,
                                                     std::string_view org, std::string_view policyID);

// The id of the one binding under `group` whose policy `argument` names.
Result<std::string> resolveBindingByPolicy(const Context& ctx, platform::policiesv1::Clients& api,
                                           std::string_view group, std::string_view argument);

}  // namespace zolva::policy
