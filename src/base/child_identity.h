// The identity a program started for another account runs with: the
// thread that starts it takes that account's, for the start or for good,
// and the child, which the kernel makes with its parent thread's
// credentials, starts so.
#pragma once

#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The calling thread as `account` while it starts a child, and as it was
// again after, so that no thread of its own is made and waited for on
// each start. The thread's real and effective uid, gid and groups are the
// account's (the child, made with its credentials, is theirs from exec
// on); its saved uid stays root's, which is how it takes root's back, and
// signals are held off meanwhile, so no handler runs as the account.
// Take gives none where the kernel refuses, or where the thread holds
// inheritable (and so maybe ambient) capabilities a child could keep:
// those starts go to a thread of their own (TakeAccountForGood).
class [[nodiscard]] AccountForTheStart {
 public:
  static std::optional<AccountForTheStart> Take(const ActedAccount& account);
  // The signals the thread held off before, for the child to start with.
  const sigset_t& SignalMask() const { return mask_; }

  AccountForTheStart(AccountForTheStart&& other) noexcept;
  AccountForTheStart& operator=(AccountForTheStart&&) = delete;
  AccountForTheStart(const AccountForTheStart&) = delete;
  AccountForTheStart& operator=(const AccountForTheStart&) = delete;
  ~AccountForTheStart();

 private:
  AccountForTheStart() = default;
  void putBack();
  bool moved_ = false;
  int done_ = 0;  // of the steps: groups, gid, uid
  uid_t uid_[3]{};
  gid_t gid_[3]{};
  uid_t fsuid_ = 0;
  gid_t fsgid_ = 0;
  std::vector<gid_t> groups_;
  uint32_t effective_[2]{};
  sigset_t mask_{};
};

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
