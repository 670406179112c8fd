// The calls are made by number: glibc's setgroups, setresgid and setresuid
// change every thread of the process, and capset with pid 0 and the prctl
// settings below change the calling thread's alone.
#include "base/child_identity.h"

#include <linux/capability.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "base/files.h"

namespace zolva::files {

namespace {

bool becomeAccount(const ActedAccount& a) {
  return ::syscall(SYS_setgroups, a.groups.size(), a.groups.empty() ? nullptr : a.groups.data()) == 0 &&
         ::syscall(SYS_setresgid, a.gid, a.gid, a.gid) == 0 && ::syscall(SYS_setresuid, a.uid, a.uid, a.uid) == 0;
}

// Every capability let go by what needs no privilege: the ambient ones,
// then the thread's own sets, with no-new-privileges so that exec grants
// uid 0 none back from the bounding set. The bounding set is emptied too
// where CAP_SETPCAP allows; without it, nothing rests on it.
bool giveUpEveryCapability() {
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2]{};
  return ::syscall(SYS_capset, &header, none) == 0;
}

bool inGroups(gid_t gid, const ActedAccount& a) {
  return gid == a.gid || std::find(a.groups.begin(), a.groups.end(), gid) != a.groups.end();
}

// Whether `account` can change the entry `st`, or what it holds: theirs,
// or writable by them. A folder everyone may write with the sticky bit
// (/tmp) lets them replace only their own entries, which are theirs.
bool changeableBy(const struct stat& st, const ActedAccount& a) {
  if (st.st_uid == a.uid) return true;
  const mode_t write = inGroups(st.st_gid, a) ? S_IWGRP : S_IWOTH;
  if ((st.st_mode & write) == 0 || S_ISLNK(st.st_mode)) return false;
  return !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX));
}

// Whether any entry on the way to the absolute `path`, itself included,
// is one `account` can change.
bool wayChangeableBy(const std::string& path, const ActedAccount& a) {
  struct stat st {};
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    if (::lstat(at == 1 ? "/" : path.substr(0, at).c_str(), &st) != 0) return false;
    if (changeableBy(st, a)) return true;
  }
  return false;
}

bool capsNow(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

}  // namespace

std::optional<AccountForTheStart> AccountForTheStart::Take(const ActedAccount& account) {
  __user_cap_data_struct caps[2]{};
  if (!capsNow(caps) || caps[0].inheritable != 0 || caps[1].inheritable != 0) return std::nullopt;
  AccountForTheStart as;
  as.effective_[0] = caps[0].effective;
  as.effective_[1] = caps[1].effective;
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &as.mask_);
  ::syscall(SYS_getresuid, &as.uid_[0], &as.uid_[1], &as.uid_[2]);
  ::syscall(SYS_getresgid, &as.gid_[0], &as.gid_[1], &as.gid_[2]);
  as.fsuid_ = static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
  as.fsgid_ = static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
  const long count = ::syscall(SYS_getgroups, 0, nullptr);
  as.groups_.resize(static_cast<size_t>(std::max(count, 0L)));
  if (count > 0) ::syscall(SYS_getgroups, count, as.groups_.data());
  // Root's saved uid is what lets the thread take its own back.
  if (as.uid_[2] != 0) return std::nullopt;
  if (::syscall(SYS_setgroups, account.groups.size(), account.groups.empty() ? nullptr : account.groups.data()) != 0)
    return std::nullopt;
  as.done_ = 1;
  if (::syscall(SYS_setresgid, account.gid, account.gid, account.gid) != 0) return std::nullopt;  // put back
  as.done_ = 2;
  if (::syscall(SYS_setresuid, account.uid, account.uid, 0) != 0) return std::nullopt;
  as.done_ = 3;
  return as;
}

AccountForTheStart::AccountForTheStart(AccountForTheStart&& other) noexcept
    : done_(other.done_), fsuid_(other.fsuid_), fsgid_(other.fsgid_), groups_(std::move(other.groups_)), mask_(other.mask_) {
  std::copy(std::begin(other.uid_), std::end(other.uid_), uid_);
  std::copy(std::begin(other.gid_), std::end(other.gid_), gid_);
  std::copy(std::begin(other.effective_), std::end(other.effective_), effective_);
  other.done_ = 0;
  other.mask_ = {};
  other.moved_ = true;
}

AccountForTheStart::~AccountForTheStart() { putBack(); }

// What was changed, in the order the kernel allows it: the uid first (by
// the saved one), which gives the permitted capabilities back to take the
// rest; then the signals held off.
void AccountForTheStart::putBack() {
  if (moved_) return;
  bool back = true;
  __user_cap_data_struct caps[2]{};
  if (done_ >= 3) back = ::syscall(SYS_setresuid, uid_[0], uid_[1], uid_[2]) == 0;
  if (back && done_ >= 2) back = ::syscall(SYS_setresgid, gid_[0], gid_[1], gid_[2]) == 0;
  if (back && done_ >= 1) back = ::syscall(SYS_setgroups, groups_.size(), groups_.empty() ? nullptr : groups_.data()) == 0;
  if (back && done_ >= 2) {
    ::syscall(SYS_setfsuid, fsuid_);
    ::syscall(SYS_setfsgid, fsgid_);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    back = capsNow(caps);
    caps[0].effective = effective_[0];
    caps[1].effective = effective_[1];
    back = back && ::syscall(SYS_capset, &header, caps) == 0;
  }
  if (!back) {
    // A thread left as another account would act as them from here on.
    std::fputs("zolva: could not take root's identity back after starting a program as another account\n", stderr);
    std::abort();
  }
  ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
}

Result<ChildIdentity> TakeAccountForGood(const ActedAccount& account) {
  if (becomeAccount(account)) return ChildIdentity::kAccount;
  const int err = errno;
  if (err != EPERM && err != EINVAL)
    return SystemError(fmt::format("taking the identity of uid {}: {}", account.uid, std::strerror(err)), err);
  if (!giveUpEveryCapability())
    return SystemError(fmt::format("the kernel would not let root take the identity of uid {}, nor give up its own "
                                   "capabilities to start a program for it: {}",
                                   account.uid, std::strerror(errno)),
                       EPERM);
  return ChildIdentity::kBareRoot;
}

bool ProgramOfAccount(const std::string& path, const ActedAccount& account) {
  if (path.empty() || path.front() != '/' || wayChangeableBy(path, account)) return true;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return true;
  return wayChangeableBy(resolved, account);
}

std::string AccountsProgramRefusal(const std::string& path, const ActedAccount& account) {
  return fmt::format(
      "{} is uid {}'s to change (its file, or a folder on the way to it), and the kernel would not let root "
      "take that account's identity (no CAP_SETUID and CAP_SETGID, or a user namespace that does not map it), so it "
      "is not started as root; run the job as uid {} itself, give it CAP_SETUID and CAP_SETGID, or put root's own "
      "copy first on PATH",
      path, account.uid, account.uid);
}

}  // namespace zolva::files
