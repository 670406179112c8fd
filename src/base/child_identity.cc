// The calls are made by number: glibc's setgroups, setresgid and setresuid
// change every thread of the process, and capset with pid 0 sets the
// calling thread's alone.
#include "base/child_identity.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Every capability let go: the bounding set first (which takes
// CAP_SETPCAP), the ambient ones, then the thread's own sets.
bool giveUpEveryCapability() {
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2]{};
  return ::syscall(SYS_capset, &header, none) == 0;
}

}  // namespace

Status TakeAccountForGood(const ActedAccount& account) {
  if (becomeAccount(account)) return OkStatus();
  const int err = errno;
  if (err != EPERM && err != EINVAL)
    return SystemError(fmt::format("taking the identity of uid {}: {}", account.uid, std::strerror(err)), err);
  if (!giveUpEveryCapability())
    return SystemError(fmt::format("the kernel would not let root take the identity of uid {}, nor give up its own "
                                   "capabilities to start a program for it",
                                   account.uid),
                       EPERM);
  return OkStatus();
}

}  // namespace zolva::files
