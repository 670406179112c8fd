// The grant flags of a minting command and their rules: which combinations
// name a grant, and whether resolving it needs the platform.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace zolva::tokens {

struct GrantFlags {
  std::string grantAudience;  // --grant-audience
  std::string delegate;       // --delegate
  std::vector<std::string> roles, caps, scopes;

  // The combination rules; no grant flags at all is valid.
  Status validate() const;
  // A delegate or a role is named, or a grant audience comes with a scope
  // that has to be resolved by name.
  bool needsClients() const;
  bool mintsGrant() const { return !grantAudience.empty() || !delegate.empty(); }
};

}  // namespace zolva::tokens
