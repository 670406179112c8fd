// `auth login`: signs a person or a workload in, one exchange per requested
// audience, each checked against the issuer, and for workloads a loop that
// keeps the cached tokens fresh until the process is told to stop.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"

namespace zolva {
class Impl;
}
namespace zolva::signin {
class loginImpl;
}

namespace zolva::commands {

std::unique_ptr<cli::Command> AuthLogin();

namespace authlogin {

// The sign-in record of a plain `zolva auth login` (every flag at its
// default; no invite code, identity or audiences from the environment) for
// `impl`'s audience: the cached refresh token first, a person only when
// standard output is a terminal.
// Other commands run it to sign in again after changing the user's access.
Result<std::unique_ptr<signin::loginImpl>> NewDefaultLogin(const Impl& impl);

// One login run over the record's audiences (exchange, then the check
// against the issuer; the refresh loop when the record asks for it).
Status Do(const Context& ctx, signin::loginImpl& l);

}  // namespace authlogin

}  // namespace zolva::commands
