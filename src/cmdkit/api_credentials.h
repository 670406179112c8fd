// The per-call bearer of a long-running command's API connection.
#pragma once

#include "base/context.h"
#include "frame/impl.h"

namespace zolva {

// An option of InitClientsOrDie: every call on the API connection takes its
// bearer through GetToken (of the token kind and audience the Impl has when
// the option is applied), so a command that waits long outlives its first
// token.
ImplOption withRefreshableAPICredentials(const Context& ctx);

}  // namespace zolva
