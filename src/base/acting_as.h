// Whose rights a step on the file system is taken with. Run as root with
// another account's HOME (`sudo -E`, a container job whose HOME is the
// runner's, `HOME=/home/u zolva ...`), a step is decided by the entry it
// acts on, reached one folder at a time through descriptors held open
// (AccountActedFor, base/user_folder):
//
// - Where that entry is root's alone (root owns it and no one else may
//   write it: a `backend/` the checkout step made in the runner's
//   workspace, root's own 0600 netrc, root's leftover folder in the HOME),
//   the step keeps root's rights. Where the way to it passes a folder of
//   someone else's, the step is taken through the descriptor held of
//   root's folder (Through), so that nothing the account renames or links
//   meanwhile can redirect it.
// - Where the account's hand is (the entry is under the HOME, or is the
//   account's, or the way to it passes a link or folder of theirs), the
//   step is taken with that account's rights alone: the calling thread's
//   filesystem identity (its fsuid, fsgid and groups, each the thread's
//   own on Linux) is the account's for the step. While a thread's fsuid is
//   not 0 the kernel holds back the capabilities that pass over
//   permissions and ownership, so it judges each open, create, rename,
//   chmod and link as it would for the account, and what is made is the
//   account's from its first moment.
// - Everything else (replacing the program, root's temporary folders)
//   keeps root's rights, as before.
//
// Where the kernel will not let the thread take the account's identity
// (no CAP_SETUID or CAP_SETGID, an unprivileged namespace, a uid it does
// not map), the thread instead gives up, for the step, its own
// capabilities that pass over permissions (which needs no privilege): it
// then does no more than any account could, so reads of what all may read
// pass, and a write the kernel refuses is named with the folder and what
// is missing (Limited).
//
// A descriptor keeps the identity it was opened with (UniqueFd holds it),
// and every step the helpers take through it is taken so again, on
// whichever thread: a folder reached as the account is changed as the
// account, wherever it stands by then.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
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

// What a step does at its path, which names the entry it acts on.
enum class Step {
  kRead,    // reads the entry itself (a file, a folder's list)
  kInside,  // changes what the folder at the path holds, made when missing
  kEntry,   // makes, replaces, removes or renames the entry in its folder
};

// How a step on a path is taken (AccountActedFor): as `account`, or with
// the process's own rights. `held` (when not -1, owned by the caller) is a
// descriptor of root's folder the step is taken through, `rest` the path
// below it; for a read, `dev` and `ino` are the entry's.
struct StepDecision {
  std::optional<ActedAccount> account;
  int held = -1;
  std::string rest;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Takes the calling thread's steps as one identity until it goes out of
// scope, then puts the thread's identity back as it was.
class [[nodiscard]] ActingAs {
 public:
  // As `who` (a descriptor's identity, an object's).
  static Result<ActingAs> As(Identity who);
  // As a step on `path` is taken (acting_as.h, above); a thread acting for
  // the account already goes on doing so. Root's own entry reached through
  // a folder of someone else's is taken as the account here, since the
  // caller acts on the path itself.
  static Result<ActingAs> For(std::string_view path, Step step = Step::kEntry);
  // The same for a caller that takes its step on Through(path), which may
  // then keep root's rights on root's entry however it is reached.
  static Result<ActingAs> ForHeld(std::string_view path, Step step);

  // The path the step is taken on: `given`, or one through the descriptor
  // held of root's folder.
  std::string Through(const std::string& given) const;
  // Whether `fd`, opened on Through() for a read, is the entry decided on:
  // what stands there may have been exchanged since, in the account's
  // folder.
  bool Confirms(int fd) const;
  // Whether the thread could not take the account's identity and acts with
  // its overriding capabilities given up instead.
  bool Limited() const { return limited_; }

  ActingAs(ActingAs&& other) noexcept;
  ActingAs& operator=(ActingAs&&) = delete;
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  ~ActingAs();

 private:
  ActingAs() = default;
  static Result<ActingAs> decided(StepDecision decision);
  bool switched_ = false;
  bool limited_ = false;
  bool wasLimited_ = false;
  uid_t wasActing_ = Identity::kProcess;
  uid_t fsuid_ = 0;
  gid_t fsgid_ = 0;
  std::vector<gid_t> groups_;
  std::array<uint32_t, 2> effective_{};
  int held_ = -1;
  std::string rest_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// How a step on `path` is taken, where there is an account acted for:
// decided in base/user_folder, where who counts as the user is. `held`
// allows root's own entry reached through someone else's folder.
StepDecision AccountActedFor(std::string_view path, Step step, bool held);

// The account a program zolva starts on `dir` (empty: ours) from
// `program` runs as, where there is one: the account acted for where
// either lies in its hand as a step there would (AccountActedFor).
std::optional<ActedAccount> ChildAccount(const std::string& program, const std::string& dir);

// Why a thread acting for an account (Limited) could not take a step: the
// capabilities the kernel held back, and the way on; and whether the
// calling thread acts so now.
std::string LimitedWhy();
bool ThreadLimited();

}  // namespace zolva::files
