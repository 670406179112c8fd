// The two minting paths of `auth token`: a narrowed token and a grant.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/impl.h"
#include "signin/tokens/grant_flags.h"

namespace zolva::commands::authfamily {

// A token narrowed to the capabilities and groups; never cached.
Result<std::string> DownscopedToken(const Context& ctx, Impl& impl, const std::vector<std::string>& caps,
                                    const std::vector<std::string>& scopes);

// Resolves the grant flags (delegate, roles, scopes by name), warns about
// what the caller does not hold, and mints the grant.
Result<std::string> MintGrant(const Context& ctx, Impl& impl, const tokens::GrantFlags& flags);

}  // namespace zolva::commands::authfamily
