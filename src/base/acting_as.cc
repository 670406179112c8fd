// The filesystem identity of the calling thread (acting_as.h). setfsuid
// and setfsgid change the calling thread's alone; so does the setgroups
// system call itself, which glibc's setgroups() would make on every thread
// of the process, so it is called by number.
#include "base/acting_as.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/files.h"

namespace zolva::files {

namespace {

// Whom this thread acts for now, and the groups it held as the process.
thread_local uid_t tActing = static_cast<uid_t>(-1);
thread_local std::vector<gid_t> tProcessGroups;

// The accounts acted for in this process, by uid: a descriptor's identity
// is one of them.
std::mutex accountsMu;
std::unordered_map<uid_t, ActedAccount>& actedAccounts() {
  static auto* known = new std::unordered_map<uid_t, ActedAccount>;
  return *known;
}

// setfsuid and setfsgid answer with the value before, and change nothing
// when given -1.
uid_t fsuidNow() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t fsgidNow() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

int setThreadGroups(const std::vector<gid_t>& groups) {
  return static_cast<int>(::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()));
}

std::vector<gid_t> threadGroups() {
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> out(n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0 && ::getgroups(n, out.data()) != n) out.clear();
  return out;
}

}  // namespace

Identity Identity::OfThread() { return Identity(tActing); }

Result<ActingAs> ActingAs::As(Identity who) {
  if (who.uid_ == tActing) return ActingAs();
  ActingAs scope;
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  std::vector<gid_t> groups;
  if (who.IsProcess()) {
    groups = tProcessGroups;
  } else {
    std::lock_guard<std::mutex> lock(accountsMu);
    auto known = actedAccounts().find(who.uid_);
    if (known == actedAccounts().end())
      return SystemError(fmt::format("acting as uid {}: no such account was acted for", who.uid_), EPERM);
    uid = known->second.uid;
    gid = known->second.gid;
    groups = known->second.groups;
  }
  scope.wasActing_ = tActing;
  scope.fsuid_ = fsuidNow();
  scope.fsgid_ = fsgidNow();
  scope.groups_ = threadGroups();
  if (tActing == Identity::kProcess) tProcessGroups = scope.groups_;
  // From here on the thread's identity goes back as it was, whatever fails.
  scope.switched_ = true;
  auto failed = [&](std::string_view step, int err) {
    return SystemError(fmt::format("acting as uid {}: {}: {}", uid, step, std::strerror(err)), err);
  };
  if (setThreadGroups(groups) != 0) return failed("setgroups", errno);
  ::setfsgid(gid);
  ::setfsuid(uid);
  if (fsgidNow() != gid) return failed("setfsgid", EPERM);
  if (fsuidNow() != uid) return failed("setfsuid", EPERM);
  tActing = who.uid_;
  return scope;
}

Result<ActingAs> ActingAs::For(std::string_view path) {
  if (tActing != Identity::kProcess) return ActingAs();
  std::optional<ActedAccount> account = AccountActedFor(path);
  if (!account) return ActingAs();
  {
    std::lock_guard<std::mutex> lock(accountsMu);
    actedAccounts().insert_or_assign(account->uid, *account);
  }
  return As(Identity(account->uid));
}

ActingAs::ActingAs(ActingAs&& other) noexcept
    : switched_(other.switched_),
      wasActing_(other.wasActing_),
      fsuid_(other.fsuid_),
      fsgid_(other.fsgid_),
      groups_(std::move(other.groups_)) {
  other.switched_ = false;
}

ActingAs::~ActingAs() {
  if (!switched_) return;
  // A caller may still read why the step it scoped failed.
  const int err = errno;
  ::setfsuid(fsuid_);
  ::setfsgid(fsgid_);
  (void)setThreadGroups(groups_);
  tActing = wasActing_;
  errno = err;
}

}  // namespace zolva::files
