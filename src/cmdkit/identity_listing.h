// The identity steps the identity and pull-token commands share: naming an
// identity's kind, listing identities by location, name, kind and expiry,
// and grouping role bindings by the identity they bind.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "platform/facade/identities.h"
#include "platform/facade/role_bindings.h"

namespace zolva {

class Impl;

// The kinds identityType gives (less "unknown"), in the order help texts list them.
const std::vector<std::string>& IdentityKinds();

// "aws", "delegate", "claim_match", "service_principal", "pull_token",
// "static", "unknown" (no relationship), or "" for no identity.
std::string identityType(const platform::facade::Identity* identity);

// Static keys issued for a pull token.
bool isPullToken(const platform::facade::Identity& identity);

// Whether static keys count as expired at `now`: only a set expiration can
// lie in the past.
bool staticKeysExpired(const platform::facade::StaticKeys& keys, const Time& now);

// The identities below `parent` (every one the caller sees when empty;
// direct children only unless `recursive`) whose name and kind equal the
// filters when given. Without `expired`, static keys that have expired are
// dropped; with it only they are kept. A listing failure is a remote-call
// error.
Result<std::vector<platform::facade::Identity>> fetchIdentities(const Context& ctx, Impl& impl,
                                                                const std::string& parent, const std::string& name,
                                                                const std::string& kind, bool expired, bool recursive,
                                                                const Time& now = Now());

using BindingsByIdentity = std::map<std::string, std::vector<platform::facade::RoleBinding>>;

// Every role binding below `parent` (all when empty), grouped by identity id
// in listing order; the facade's error unchanged.
Result<BindingsByIdentity> fetchRoleBindingsForIdentities(const Context& ctx, Impl& impl,
                                                          const std::vector<platform::facade::Identity>& identities,
                                                          const std::string& parent);

// The role bindings of identities, or, when they cannot be listed, the note
// every identity's Roles cell shows in their place.
struct IdentityRoles {
  BindingsByIdentity byIdentity;
  std::string unread;  // "(role bindings permission denied)", or "" when listed

  // The Roles cell of `identityID`: "LOCATION: ROLE" a line a binding,
  // cleaned for the terminal.
  std::string Cell(const std::string& identityID) const;
};

// fetchRoleBindingsForIdentities, a listing that fails shown as its note:
// one unreadable listing hides no identity. An interrupt still ends it.
Result<IdentityRoles> fetchIdentityRoles(const Context& ctx, Impl& impl, const std::string& parent);

}  // namespace zolva
