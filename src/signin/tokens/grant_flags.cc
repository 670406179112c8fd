/*
 * Decides which combinations of grant flags are allowed and whether turning them into a grant
 * needs platform lookups. Both checks read nothing but the flags, so they can run before any
 * client exists.
 */
#include "signin/tokens/grant_flags.h"

#include "primitives/uidp/uidp.h"

namespace zolva::tokens {

Status GrantFlags::validate() const {
  if (!grantAudience.empty() && !delegate.empty())
    return NewError("--delegate and --grant-audience are mutually exclusive: --delegate reads the audience its "
                    "delegate pins");
  if (!roles.empty() && grantAudience.empty() && delegate.empty())
    return NewError("--role is only valid when minting a grant (--delegate): it names the access the grant carries");
  if (!mintsGrant()) return OkStatus();
  // Reached only when a grant is minted. A scope with either a role or a capability passes; a
  // scope alone does not.
  if (scopes.empty() || (caps.empty() && roles.empty()))
    return NewError("a grant requires --scope and at least one of --role or --capabilities: it must name the "
                    "access it carries");
  return OkStatus();
}

bool GrantFlags::needsClients() const {
  if (!delegate.empty() || !roles.empty()) return true;
  if (grantAudience.empty()) return false;
  for (const auto& scope : scopes)
    if (!uidp::Valid(scope)) return true;
  return false;
}

}  // namespace zolva::tokens
