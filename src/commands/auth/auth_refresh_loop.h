// The token refresh loop of `auth login --refresh`: it sleeps until two
// minutes before the earliest expiry among the cached access tokens of its
// audiences, re-exchanges them, and after cancellation refreshes each once
// more and ends the process with status 0.
#pragma once

#include <chrono>

#include "base/context.h"
#include "base/result.h"

namespace zolva::signin {
class loginImpl;
}

namespace zolva::commands::authlogin {

// Never succeeds: returns an exchange error of the final refresh, or the
// exit request (code 7, process status 0).
Status refreshLoop(const Context& ctx, signin::loginImpl& l);

// With refreshAll, the audiences of the cached access tokens replace the
// record's list (a listing failure keeps the old one).
void resolveAudiences(const Context& ctx, signin::loginImpl& l);

// The smallest remaining life, less `margin`, of the audiences' access
// tokens; 60 s when no audience counts.
std::chrono::nanoseconds minRemainingLife(const signin::loginImpl& l, std::chrono::nanoseconds margin);

// The wait after a clean refresh cycle: minRemainingLife with the loop's
// 120 s margin, but never less than 10 s.
std::chrono::nanoseconds nextWait(const signin::loginImpl& l);

}  // namespace zolva::commands::authlogin
