// The identity a program started for another account runs with: the
// thread that starts it takes that account's for good, and the child,
// which the kernel makes with its parent thread's credentials, starts so.
#pragma once

#include "base/acting_as.h"
#include "base/result.h"

namespace zolva::files {

// Takes the calling thread, for the rest of its life, to `account`'s
// identity: its groups, then gid and uid (real, effective and saved), each
// the thread's own on Linux. Where the kernel refuses (no CAP_SETUID or
// CAP_SETGID, a user namespace that does not map the account), the thread
// stays root but gives up every capability, its bounding set and ambient
// ones included, so that a program it starts gets none; where it cannot
// give them all up, an error says so and it starts nothing. Only for a
// thread made to start one child, which ends after.
Status TakeAccountForGood(const ActedAccount& account);

}  // namespace zolva::files
