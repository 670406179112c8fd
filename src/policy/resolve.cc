/*
 * Picks one policy out of an already fetched list, trying the argument as an id first and as a
 * name second. Requested resource types narrow the name matches, and if that does not leave
 * exactly one policy the result is an error saying what went wrong or how to choose. Types are
 * compared in the key form that ResourceTypeKey produces.
 */
#include "policy/resolve.h"

#include "base/gotext.h"
#include "base/sanitize.h"
#include "policy/resource_types.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy {

namespace {

std::string baseType(const pv1::Policy& p) { return ResourceTypeKey(policyResourceType(p)); }

}  // namespace

// A policy has one type here, so two different requested types cannot both match, while an empty
// list matches any policy that has a type. Requested values must already be keys: for type
// "ns/Repo@v1", "ns/Repo" matches and "ns/Repo@v1" does not.
bool policyResourceTypeMatches(const pv1::Policy& p, const std::vector<std::string>& requested) {
  std::string base = baseType(p);
  if (base.empty()) return false;
  for (const std::string& r : requested)
    if (r != base) return false;
  return true;
}

std::string formatPolicyCandidates(const std::vector<const pv1::Policy*>& policies) {
  std::vector<std::string> lines;
  // Server text, shown in an error message on the terminal.
  auto clean = [](const std::string& s) { return style::SanitizeStripNewlines(s); };
  for (const pv1::Policy* p : policies)
    lines.push_back("  - " + clean(p->name()) + " (" + clean(p->id()) + ") supports " +
                    clean(policyResourceType(*p)));
  return gotext::Join(lines, "\n");
}

Result<pv1::Policy> resolvePolicyAmong(const pv1::PolicyList& policies, std::string_view group,
                                       std::string_view argument, const std::vector<std::string>& requested) {
  // Ids are searched through the whole list before names, so a policy named like another's id
  // cannot take its place. The requested types are not consulted for an id.
  for (const pv1::Policy& p : policies.items())
    if (p.id() == argument) return p;
  // These pointers refer into `policies`, so they are used only during this call; the chosen
  // policy is returned by value.
  std::vector<const pv1::Policy*> named;
  for (const pv1::Policy& p : policies.items())
    if (p.name() == argument) named.push_back(&p);
  std::string quoted = gotext::Quote(argument);
  std::string types = gotext::Join(requested, ", ");
  if (named.empty()) return NewError("policy " + quoted + " not found under group " + std::string(group));
  if (named.size() == 1) {
    if (requested.empty() || policyResourceTypeMatches(*named[0], requested)) return *named[0];
    return NewError("policy " + quoted + " does not support resource type " + types);
  }
  if (requested.empty()) {
    return NewError("multiple policies are named " + quoted +
                    "; select one by UIDP with --policy or pass --resource-type:\n" + formatPolicyCandidates(named));
  }
  std::vector<const pv1::Policy*> kept;
  for (const pv1::Policy* p : named)
    if (policyResourceTypeMatches(*p, requested)) kept.push_back(p);
  if (kept.size() == 1) return *kept[0];
  if (kept.size() > 1) {
    return NewError("multiple policies are named " + quoted + "; select one by UIDP with --policy:\n" +
                    formatPolicyCandidates(kept));
  }
  return NewError("no policy named " + quoted + " supports resource type " + types +
                  "; select one by UIDP with --policy:\n" + formatPolicyCandidates(named));
}

}  // namespace zolva::policy
