// The filesystem identity of the calling thread (acting_as.h). setfsuid
// and setfsgid change the calling thread's alone; so does the setgroups
// system call itself, which glibc's setgroups() would make on every thread
// of the process, so it is called by number, and so is capset, which
// with pid 0 sets the calling thread's capabilities alone.
#include "base/acting_as.h"

#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstring>
#include <string>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/file_place.h"
#include "base/files.h"

namespace zolva::files {

namespace {

// Whom this thread acts for now, and the groups it held as the process;
// whether it acts with its overriding capabilities given up, and the
// effective set it held as the process.
thread_local uid_t tActing = static_cast<uid_t>(-1);
thread_local std::vector<gid_t> tProcessGroups;
thread_local bool tLimited = false;
// How many scopes of this thread take their step through a folder held of
// root's: a step nested in one is on the path it gives, already decided.
thread_local int tThroughHeld = 0;
// The account a thread that could not take its identity acts for, and
// the held folder of the step that hands what it makes over to them.
thread_local std::optional<ActedAccount> tLimitedFor;
thread_local int tHandOverHeld = -1;
thread_local std::array<uint32_t, 2> tProcessEffective{};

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

// The capabilities that pass over permissions and ownership: each lets
// root into, or change, what the account's own modes keep it from.
constexpr int kOverriding[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_FSETID};

struct Caps {
  __user_cap_data_struct data[2]{};
};

bool threadCaps(Caps* caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, caps->data) == 0;
}

bool setThreadEffective(const std::array<uint32_t, 2>& effective) {
  Caps caps;
  if (!threadCaps(&caps)) return false;
  caps.data[0].effective = effective[0];
  caps.data[1].effective = effective[1];
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, caps.data) == 0;
}

std::array<uint32_t, 2> effectiveNow() {
  Caps caps;
  if (!threadCaps(&caps)) return {};
  return {caps.data[0].effective, caps.data[1].effective};
}

bool holds(const std::array<uint32_t, 2>& set, int cap) {
  return ((set[static_cast<size_t>(cap / 32)] >> (cap % 32)) & 1u) != 0;
}

std::array<uint32_t, 2> withoutOverriding(std::array<uint32_t, 2> effective) {
  for (int cap : kOverriding) effective[static_cast<size_t>(cap / 32)] &= ~(1u << (cap % 32));
  return effective;
}

// The thread's identity set to `uid`, `gid` and `groups`, each part only
// where it differs, so that going back to what it holds needs no right.
int setIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, std::string_view* step) {
  if (threadGroups() != groups && setThreadGroups(groups) != 0) {
    *step = "setgroups";
    return errno;
  }
  ::setfsgid(gid);
  ::setfsuid(uid);
  if (fsgidNow() != gid) {
    *step = "setfsgid";
    return EPERM;
  }
  if (fsuidNow() != uid) {
    *step = "setfsuid";
    return EPERM;
  }
  return 0;
}

}  // namespace

std::string LimitedWhy() {
  return "the kernel would not let root take the account's identity here (no CAP_SETUID and CAP_SETGID, or a user "
         "namespace that does not map it), so root acts with no more rights than any account; run the job as the "
         "account itself, or give it CAP_SETUID and CAP_SETGID";
}

bool ThreadLimited() { return tLimited; }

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
  scope.wasLimited_ = tLimited;
  scope.effective_ = effectiveNow();
  if (tActing == Identity::kProcess) {
    tProcessGroups = scope.groups_;
    tProcessEffective = scope.effective_;
  }
  // From here on the thread's identity goes back as it was, whatever fails.
  scope.switched_ = true;
  auto failed = [&](std::string_view step, int err) {
    return SystemError(fmt::format("acting as uid {}: {}: {}", uid, step, std::strerror(err)), err);
  };
  std::string_view step;
  const int err = setIdentity(uid, gid, groups, &step);
  if (err != 0 && (who.IsProcess() || (err != EPERM && err != EINVAL))) return failed(step, err);
  if (err != 0) {
    // The kernel keeps the thread root: it takes the step with no right
    // over the account's modes instead.
    (void)setIdentity(scope.fsuid_, scope.fsgid_, scope.groups_, &step);
    if (!setThreadEffective(withoutOverriding(scope.effective_))) return failed("capset", errno);
    tLimited = true;
    tLimitedFor = ActedAccount{uid, gid, groups};
  } else if (who.IsProcess() && tLimited) {
    if (!setThreadEffective(tProcessEffective)) return failed("capset", errno);
    tLimited = false;
  }
  tActing = who.uid_;
  scope.limited_ = tLimited;
  return scope;
}

Result<ActingAs> ActingAs::decided(StepDecision decision) {
  if (!decision.account) {
    ActingAs scope;
    scope.held_ = decision.held;
    if (scope.held_ >= 0) ++tThroughHeld;
    scope.rest_ = std::move(decision.rest);
    scope.dev_ = decision.dev;
    scope.ino_ = decision.ino;
    return scope;
  }
  if (decision.held >= 0) ::close(decision.held);
  {
    std::lock_guard<std::mutex> lock(accountsMu);
    actedAccounts().insert_or_assign(decision.account->uid, *decision.account);
  }
  return As(Identity(decision.account->uid));
}

namespace {

// A thread that could not take the account's identity still owns what is
// root's: a step that would reach root's entry through the account's
// folders or links is refused.
Status limitedRefusal(std::string_view path, Step step) {
  if (!tLimited || !tLimitedFor || place::HandingOver() || !place::LimitedReachesRoots(path, step, *tLimitedFor))
    return OkStatus();
  return SystemError(fmt::format("refusing {}: it is root's, reached through a folder or link of uid {}: {}", path,
                                 tLimitedFor->uid, LimitedWhy()),
                     EACCES);
}

}  // namespace

Result<ActingAs> ActingAs::For(std::string_view path, Step step) {
  if (tThroughHeld > 0) return ActingAs();
  if (tActing != Identity::kProcess) {
    ZOLVA_RETURN_IF_ERROR(limitedRefusal(path, step));
    return ActingAs();
  }
  ZOLVA_ASSIGN_OR_RETURN(ActingAs scope, decided(AccountActedFor(path, step, false)));
  ZOLVA_RETURN_IF_ERROR(limitedRefusal(path, step));
  return scope;
}

Result<ActingAs> ActingAs::ForHeld(std::string_view path, Step step) {
  if (tThroughHeld > 0) return ActingAs();
  Result<ActingAs> decidedScope =
      tActing == Identity::kProcess ? decided(AccountActedFor(path, step, true)) : Result<ActingAs>(ActingAs());
  if (!decidedScope.ok()) return decidedScope;
  ActingAs scope = std::move(*decidedScope);
  // A thread that could not take the account's identity takes the step in
  // their own folder with root's rights through it held, where it can hand
  // what it makes over.
  if (!place::CanHandOver() || place::HandingOver()) {
    ZOLVA_RETURN_IF_ERROR(limitedRefusal(path, step));
    return scope;
  }
  StepDecision decision = place::HandOverStep(path, step, *tLimitedFor);
  if (decision.held < 0) {
    ZOLVA_RETURN_IF_ERROR(limitedRefusal(path, step));
    return scope;
  }
  if (!setThreadEffective(tProcessEffective)) {
    ::close(decision.held);
    return scope;
  }
  scope.held_ = decision.held;
  scope.rest_ = std::move(decision.rest);
  scope.dev_ = decision.dev;
  scope.ino_ = decision.ino;
  ++tThroughHeld;
  tHandOverHeld = decision.held;
  return scope;
}

namespace place {

bool CanHandOver() {
  return tLimited && tLimitedFor && holds(tProcessEffective, CAP_CHOWN) && holds(tProcessEffective, CAP_DAC_OVERRIDE);
}

bool HandingOver() { return tHandOverHeld >= 0; }

int HandOverFolder() { return tHandOverHeld; }

void LookWithRootsRights(bool looking) {
  if (!CanHandOver() || HandingOver()) return;
  (void)setThreadEffective(looking ? tProcessEffective : withoutOverriding(tProcessEffective));
}

Status HandOverMade(int fd, const std::string& shown) {
  if (!HandingOver()) return OkStatus();
  if (::fchown(fd, tLimitedFor->uid, tLimitedFor->gid) != 0)
    return SystemError(fmt::format("handing {} over to uid {}: {}", shown, tLimitedFor->uid, std::strerror(errno)),
                       errno);
  return OkStatus();
}

}  // namespace place

std::string ActingAs::Through(const std::string& given) const {
  if (held_ < 0) return given;
  std::string at = fmt::format("/proc/self/fd/{}", held_);
  return rest_.empty() ? at : at + "/" + rest_;
}

bool ActingAs::Confirms(int fd) const {
  if (held_ < 0 || (dev_ == 0 && ino_ == 0)) return true;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

ActingAs::ActingAs(ActingAs&& other) noexcept
    : switched_(other.switched_),
      limited_(other.limited_),
      wasLimited_(other.wasLimited_),
      wasActing_(other.wasActing_),
      fsuid_(other.fsuid_),
      fsgid_(other.fsgid_),
      groups_(std::move(other.groups_)),
      effective_(other.effective_),
      held_(other.held_),
      rest_(std::move(other.rest_)),
      dev_(other.dev_),
      ino_(other.ino_) {
  other.switched_ = false;
  other.held_ = -1;
}

ActingAs::~ActingAs() {
  // A caller may still read why the step it scoped failed.
  const int err = errno;
  if (held_ >= 0) {
    if (held_ == tHandOverHeld) {
      (void)setThreadEffective(withoutOverriding(tProcessEffective));
      tHandOverHeld = -1;
    }
    ::close(held_);
    --tThroughHeld;
  }
  if (switched_) {
    std::string_view step;
    (void)setIdentity(fsuid_, fsgid_, groups_, &step);
    if (tLimited != wasLimited_) (void)setThreadEffective(effective_);
    tLimited = wasLimited_;
    if (!tLimited) tLimitedFor.reset();
    tActing = wasActing_;
  }
  errno = err;
}

}  // namespace zolva::files
