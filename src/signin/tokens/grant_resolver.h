// Turns the grant flags of a command into what to mint: the delegation
// audience, the capabilities (roles' plus named, each once) and the group
// ids. The platform lookups are given by the command: the identities for a
// delegate, and resolvers for roles and groups named rather than given by id.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/identities.h"
#include "signin/tokens/grant_flags.h"

namespace zolva::tokens {

struct GrantRole {
  std::string ID, Name;
  std::vector<std::string> Capabilities;  // capability names
};
// A role by id or name (a picker may ask when several share the name).
using RoleResolver = std::function<Result<GrantRole>(const Context& ctx, const std::string& nameOrID)>;
// A group by name or path, answered with its id.
using GroupResolver = std::function<Result<std::string>(const Context& ctx, const std::string& nameOrPath)>;

struct GrantSpec {
  std::string audience;
  std::vector<std::string> caps;     // each once, in order of first appearance
  std::vector<std::string> scopes;   // group ids
  std::vector<std::string> skipped;  // deprecated capabilities of the roles, left out
};

struct GrantResolver {
  std::string issuer;
  std::string subject;  // the caller's; needed only with a delegate
  // Present only when the flags need the platform (GrantFlags::needsClients).
  platform::facade::IdentitiesClient* identities = nullptr;
  RoleResolver roles;
  GroupResolver groups;
  GrantFlags flags;

  Result<GrantSpec> resolve(const Context& ctx) const;
};

}  // namespace zolva::tokens
