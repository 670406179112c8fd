// The calls are made by number: glibc's setgroups, setresgid and setresuid
// change every thread of the process, and capset with pid 0 and the prctl
// settings below change the calling thread's alone.
#include "base/child_identity.h"

#include <linux/capability.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

}  // namespace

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
