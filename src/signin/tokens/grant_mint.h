// The Impl-level steps of minting a grant that need no exchange: the
// caller's subject, and the warning when a grant asks for more than the
// caller's token holds.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "signin/tokens/grant_resolver.h"

namespace zolva {
class Impl;
}

namespace zolva::tokens {

// The "sub" of the caller's current API token (refreshed first when the
// frame would).
Result<std::string> CallerSubject(const Context& ctx, Impl& impl);

// Prints, per group the grant is scoped to, the requested capabilities that
// the cached token does not hold there. Silent when the token cannot be read.
void WarnExcessGrant(const Impl& impl, const GrantSpec& spec);

}  // namespace zolva::tokens
