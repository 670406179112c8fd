/*
 * Reads whole listings from the policies API and answers questions that need all of them, such as
 * which policy an argument means or how often a policy is used. The list calls set a scope on
 * their filter and pass it to everyPage, which walks the pages, and asList packs the result into
 * one message. Policies are looked up from the root of a group, while bindings and overrides are
 * looked up under the group itself. A failed listing ends the call, except in bindingPolicyLookup,
 * which records the roots it could not read.
 */
#include "policy/listing.h"

#include <set>

#include "base/gotext.h"
#include "frame/zolverr.h"
#include "policy/resolve.h"
#include "primitives/iter/iter.h"
#include "primitives/uidp/uidp.h"
#include "platform/policies/clients.h"

namespace zolva::policy {

namespace {

template <class Item, class Filter, class List, class Call>
Result<std::vector<Item>> everyPage(const Context& ctx, const std::string& what, Filter filter, Call call) {
  auto fetch = [&](const std::string& token) -> Result<iter::Page<Item>> {
    // filter is this function's own copy, captured by reference, so each fetch changes just the
    // page token and the scope stays the same from page to page.
    filter.set_page_token(token);
    Result<List> page = call(filter);
    if (!page.ok()) return page.error();
    iter::Page<Item> out;
    out.items.assign(std::make_move_iterator(page->mutable_items()->begin()),
                     std::make_move_iterator(page->mutable_items()->end()));
    out.next_token = page->next_page_token();
    return out;
  };
  Result<std::vector<Item>> all = iter::All(iter::List<Item>(ctx, what, fetch));
  if (!all.ok()) return zolverr::Proto(all.error());
  return all;
}

template <class List, class Item>
List asList(std::vector<Item> items) {
  List list;
  for (Item& item : items) *list.add_items() = std::move(item);
  list.set_total_count(list.items_size());
  return list;
}

}  // namespace

Result<pv1::PolicyList> listOrgPolicies(const Context& ctx, platform::policiesv1::Clients& api,
                                        std::string_view group) {
  pv1::PolicyFilter filter;
  filter.mutable_uidp()->set_descendants_of(std::string(uidp::Root(group)));
  auto items = everyPage<pv1::Policy, pv1::PolicyFilter, pv1::PolicyList>(
      ctx, "policies", filter, [&](const pv1::PolicyFilter& f) { return api.Policies().ListPolicies(ctx, f); });
  if (!items.ok()) return items.error();
  return asList<pv1::PolicyList>(std::move(*items));
}

Result<pv1::BindingList> listBindings(const Context& ctx, platform::policiesv1::Clients& api, std::string_view group) {
  pv1::BindingFilter filter;
  filter.mutable_uidp()->set_descendants_of(std::string(group));
  auto items = everyPage<pv1::Binding, pv1::BindingFilter, pv1::BindingList>(
      ctx, "bindings", filter, [&](const pv1::BindingFilter& f) { return api.Bindings().ListBindings(ctx, f); });
  if (!items.ok()) return items.error();
  return asList<pv1::BindingList>(std::move(*items));
}

Result<pv1::OverrideList> listAllOverrides(const Context& ctx, platform::policiesv1::Clients& api,
                                           std::string_view group) {
  pv1::OverrideFilter filter;
  // Even calling mutable_uidp() would mark the field as set, so an empty group skips it
  // altogether.
  if (!group.empty()) filter.mutable_uidp()->set_descendants_of(std::string(group));
  auto items = everyPage<pv1::Override, pv1::OverrideFilter, pv1::OverrideList>(
      ctx, "overrides", filter, [&](const pv1::OverrideFilter& f) { return api.Overrides().ListOverrides(ctx, f); });
  if (!items.ok()) return items.error();
  return asList<pv1::OverrideList>(std::move(*items));
}

Result<policyReferences> countCustomPolicyReferences(const Context& ctx, platform::policiesv1::Clients& api,
                                                     std::string_view org, std::string_view policyID) {
  policyReferences refs;
  ZOLVA_ASSIGN_OR_RETURN(pv1::BindingList bindings, listBindings(ctx, api, org));
  for (const pv1::Binding& b : bindings.items()) refs.bindings += b.policy() == policyID;
  ZOLVA_ASSIGN_OR_RETURN(pv1::OverrideList overrides, listAllOverrides(ctx, api, org));
  for (const pv1::Override& o : overrides.items()) refs.overrides += o.policy_id() == policyID;
  return refs;
}

Result<BindingPolicies> bindingPolicyLookup(const Context& ctx, platform::policiesv1::Clients& api,
                                            const pv1::BindingList& bindings) {
  BindingPolicies out;
  std::set<std::string> seen;
  for (const pv1::Binding& b : bindings.items()) {
    std::string root(uidp::Root(b.id()));
    // Bindings from the same root share one listing: three bindings under two roots cost two calls
    // to listOrgPolicies.
    if (!seen.insert(root).second) continue;
    Result<pv1::PolicyList> listed = listOrgPolicies(ctx, api, root);
    // Checked before the listing's own error; otherwise an interrupt would be noted as an unread
    // root and the loop would go on to the next one.
    if (ctx.Done()) return ctx.Err();
    if (!listed.ok()) {
      out.unread.emplace(root, listed.error());
      continue;
    }
    for (pv1::Policy& p : *listed->mutable_items()) out.policies[p.id()] = std::move(p);
  }
  return out;
}

Result<pv1::Policy> resolvePolicy(const Context& ctx, platform::policiesv1::Clients& api, std::string_view group,
                                  std::string_view argument, const std::vector<std::string>& requested) {
  ZOLVA_ASSIGN_OR_RETURN(pv1::PolicyList policies, listOrgPolicies(ctx, api, group));
  return resolvePolicyAmong(policies, group, argument, requested);
}

Result<std::string> resolveBindingByPolicy(const Context& ctx, platform::policiesv1::Clients& api,
                                           std::string_view group, std::string_view argument) {
  ZOLVA_ASSIGN_OR_RETURN(pv1::BindingList bindings, listBindings(ctx, api, group));
  // Returns before the policies are fetched, as without bindings they could not change the answer.
  if (bindings.items().empty())
    return NewError("no binding found for policy " + gotext::Quote(argument) + " under group " + std::string(group));
  // This listing starts at the root of the group, so a binding deep in the tree can still be
  // matched to a policy held higher up.
  ZOLVA_ASSIGN_OR_RETURN(pv1::PolicyList listed, listOrgPolicies(ctx, api, group));
  PolicyMap policies;
  for (const pv1::Policy& p : listed.items()) policies[p.id()] = p;
  return bindingForPolicy(bindings, policies, group, argument);
}

}  // namespace zolva::policy
