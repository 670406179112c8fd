// The identity a program started for another account runs with: the
// thread that starts it takes that account's for good, and the child,
// which the kernel makes with its parent thread's credentials, starts so.
#pragma once

#include <string>

#include "base/acting_as.h"
#include "base/result.h"

namespace zolva::files {

// What the thread that starts a child for an account became.
enum class ChildIdentity {
  kAccount,  // the account itself: uid, gid and groups
  kBareRoot, // still uid 0, with no capability and none to regain at exec
};

// Takes the calling thread, for the rest of its life, to `account`'s
// identity: its groups, then gid and uid (real, effective and saved), each
// the thread's own on Linux. Where the kernel refuses (no CAP_SETUID or
// CAP_SETGID, a user namespace that does not map the account), the thread
// stays root but gives up every capability by what needs no privilege: its
// effective, permitted, inheritable and ambient sets are cleared, and
// no-new-privileges is set, so that a program it starts gains none at exec
// whatever the bounding set holds (which only CAP_SETPCAP could empty).
// Only for a thread made to start one account's children.
Result<ChildIdentity> TakeAccountForGood(const ActedAccount& account);

// Whether the program at `path` is `account`'s to change: its file, or a
// folder on the way to it (as named and as its links resolve), is theirs
// or one they can write, or it lies in their hand as a step there would
// (AccountActedFor). Root, unable to take their identity, never starts
// such a program.
bool ProgramOfAccount(const std::string& path, const ActedAccount& account);

// Why a program of `account`'s at `path` is not started where the kernel
// refuses root their identity, with the ways on.
std::string AccountsProgramRefusal(const std::string& path, const ActedAccount& account);

}  // namespace zolva::files
