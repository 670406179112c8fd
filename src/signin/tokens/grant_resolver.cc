/*
 * Turns grant flags into the audience, capabilities and group ids to mint with. A delegate is
 * looked up first and sets the audience, then scopes and roles are resolved in the order given.
 * The first failed lookup ends the whole resolution, so no partial result is returned.
 */
#include "signin/tokens/grant_resolver.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "primitives/capabilities/capabilities.h"
#include "primitives/uidp/uidp.h"
#include "signin/tokens/delegates.h"

namespace zolva::tokens {

namespace {

void addOnce(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

bool deprecatedName(const std::string& name) {
  auto cap = capabilities::Parse(name);
  // An unknown name parses to 0 and counts as not deprecated, so it stays in the grant.
  return static_cast<int>(cap) != 0 && capabilities::Deprecated(cap);
}

}  // namespace

Result<GrantSpec> GrantResolver::resolve(const Context& ctx) const {
  GrantSpec spec;
  spec.audience = flags.grantAudience;
  if (!flags.delegate.empty()) {
    if (!identities) return NewError("resolving --delegate needs the platform clients");
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Identity delegate, FindDelegate(ctx, *identities, flags.delegate));
    ZOLVA_ASSIGN_OR_RETURN(spec.audience, DelegateAudience(issuer, subject, &delegate));
  }
  for (const auto& scope : flags.scopes) {
    if (uidp::Valid(scope)) {
      spec.scopes.push_back(scope);
      continue;
    }
    Result<std::string> group = groups ? groups(ctx, scope) : Result<std::string>(NewError("no group resolver"));
    if (!group.ok()) return Wrapf(group.error(), "resolving --scope {}", gotext::Quote(scope));
    spec.scopes.push_back(*group);
  }
  for (const auto& name : flags.roles) {
    if (!roles) return NewError("resolving --role needs the platform clients");
    ZOLVA_ASSIGN_OR_RETURN(GrantRole role, roles(ctx, name));
    for (const auto& cap : role.Capabilities) {
      if (deprecatedName(cap)) addOnce(spec.skipped, cap);
      else addOnce(spec.caps, cap);
    }
  }
  // Flag capabilities follow the roles' and are not filtered for deprecation here: roles giving a,
  // b and flags b, c yield a, b, c.
  for (const auto& cap : flags.caps) addOnce(spec.caps, cap);
  return spec;
}

}  // namespace zolva::tokens
