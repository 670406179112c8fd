// Whose rights a step on the file system is taken with. Run as root with
// another account's HOME (`sudo -E`, a container job whose HOME is the
// runner's, `HOME=/home/u zolva ...`), every step the file helpers take on
// a path under that HOME, or on one that meets on its way an entry that
// account owns (its folder or link outside the HOME), is taken with that
// account's rights alone: the calling thread's filesystem identity (its
// fsuid, fsgid and supplementary groups, each the thread's own on Linux)
// is the account's for the step. While a thread's fsuid is not 0 the
// kernel holds back the capabilities that pass over permissions and
// ownership (CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN ...), so it judges
// each open, create, rename, chmod and link followed as it would for the
// account: what the account could not write is not written on its behalf,
// and what is made is the account's from its first moment, so nothing is
// handed over after the fact. Going back to fsuid 0 gives root its rights
// again. Root's own steps elsewhere (replacing the program, its own
// temporary folders) keep them.
//
// A descriptor keeps the identity it was opened with (UniqueFd holds it),
// and every step the helpers take through it is taken so again, on
// whichever thread: a folder reached as the account is changed as the
// account, wherever it stands by then.
#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/result.h"

namespace zolva::files {

// Who a step is taken as: the process itself, or the account it acts for.
class Identity {
 public:
  Identity() = default;  // the process's own
  // The identity the calling thread takes its steps with now.
  static Identity OfThread();
  bool IsProcess() const { return uid_ == kProcess; }
  bool operator==(const Identity&) const = default;

 private:
  friend class ActingAs;
  static constexpr uid_t kProcess = static_cast<uid_t>(-1);
  explicit Identity(uid_t uid) : uid_(uid) {}
  uid_t uid_ = kProcess;
};

// The account acted for: its uid, its primary group and every group it is
// a member of, as a login of it would hold them.
struct ActedAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Takes the calling thread's steps as one identity until it goes out of
// scope, then puts the thread's identity back as it was.
class [[nodiscard]] ActingAs {
 public:
  // As `who` (a descriptor's identity, an object's).
  static Result<ActingAs> As(Identity who);
  // As a step on `path` is taken: the account whose HOME a run as root
  // was given, for a path under that HOME or through an entry it owns; a
  // thread acting for it already goes on doing so. Otherwise nothing
  // changes.
  static Result<ActingAs> For(std::string_view path);

  ActingAs(ActingAs&& other) noexcept;
  ActingAs& operator=(ActingAs&&) = delete;
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  ~ActingAs();

 private:
  ActingAs() = default;
  bool switched_ = false;
  uid_t wasActing_ = Identity::kProcess;
  uid_t fsuid_ = 0;
  gid_t fsgid_ = 0;
  std::vector<gid_t> groups_;
};

// The account a step on `path` is taken as (ActingAs::For), where there is
// one: decided in base/user_folder, where who counts as the user is.
std::optional<ActedAccount> AccountActedFor(std::string_view path);

}  // namespace zolva::files
