// git as the program runs it for its own reads, the one way every git child
// of the program starts. A tree can arrive with its own .git (a tarball or
// zip of a repository, a synced folder, a CI artifact), and git obeys the
// configuration it finds there; so a read runs nothing that configuration
// names: the hooks path is a place that holds none, the fsmonitor is off,
// no filter driver runs at all (the user's own neither: a driver of the
// user's, git-lfs say, reads the repository's configuration for programs
// of its own to start), no transport may be used at all (an `ext::` URL, a lazy fetch of a partial
// clone), no credential helper, pager, editor or askpass program is
// started, and no optional lock is taken, so a read writes nothing; a read
// that only asks about the repository (its configuration, a ref) ends when
// git has not answered within kAnswerLimit, as one would whose
// configuration includes a FIFO. A read that needs no repository (a remote's head, the user's global settings)
// runs in a scratch folder that no repository encloses, with the
// transports the program uses, the run's trust roots (the file
// SSL_CERT_FILE names alone, when set) and no terminal prompt. What git honours from
// the user's own configuration (system, global, the command line's) stays.
// git itself is started by its absolute path, as subprocess::Find finds it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/scratch_dir.h"
#include "base/subprocess.h"
#include "checkout/ignore_guard.h"

namespace zolva::checkout {

// How long a read that only asks about the repository may go without an
// answer: it answers at once in any repository git can read.
inline constexpr std::chrono::seconds kAnswerLimit{10};
// How long a read that walks the working tree for its untracked files
// (`ls-files --others --exclude-standard`, `status`) may take: git status
// walks the largest checkouts in a small part of it. Such a read is guarded
// (ignore_guard.h): an ignore file it would open that is a FIFO, a socket
// or a device is refused by name, not waited on.
inline constexpr std::chrono::seconds kListingLimit{120};

// The transports a read outside a repository may use, as GIT_ALLOW_PROTOCOL
// lists them: the program asks for https, and the user's own `insteadOf`
// may point a host at a mirror over http, ssh, git or a local path. A
// GIT_ALLOW_PROTOCOL of the user's narrows the list, never widens it.
std::string OutsideTransports();

// The records of git's `-z` output: the pieces between its NUL bytes,
// empty ones dropped.
std::vector<std::string> SplitNul(std::string_view out);
// The same fields with the empty ones kept, where a record's place counts
// (check-ignore's four fields, `config -z` pairs, `diff --raw` pairs): views
// of `out`.
std::vector<std::string_view> SplitNulFields(std::string_view out);

// How much of git's answer a read keeps by default: a fact is a line, and
// a listing of a checkout's own files far less than this.
inline constexpr size_t kMaxAnswer = size_t{64} << 20;

// The `-c` settings that turn off every filter driver `listing` names:
// `listing` is what `git config -z --show-scope --get-regexp ^filter\.`
// printed for the tree at `dir` (the repository's settings and the
// user's); every key of every driver is none. A driver whose name git's
// command line cannot hold refuses the read.
Result<std::vector<std::string>> FilterOverrides(std::string_view listing, const std::string& dir);

// One git read, ready to start: git, its arguments after its name, and what
// it lays over the caller's streams (environment edits, its folder).
class GitRead {
 public:
  // `git -C dir ARGS` for a read of the checkout at `dir`. `env` holds the
  // caller's own edits of git's environment (laid under the read's); a read
  // that compares the working tree with the index (anything but the reads
  // known to start no filter) first asks git which filter drivers the
  // configuration lists, under the same edits and the context, and one that
  // walks the working tree by its ignore rules looks at the ignore files
  // outside the walk (a special one refuses it, as a SpecialIgnoreFile).
  // `keep`: where the walk beside a guarded read keeps the folders it
  // lists (IgnoreGuard::Before).
  static Result<GitRead> InTree(const Context& ctx, const std::string& dir, const std::vector<std::string>& args,
                                std::vector<std::string> env = {}, files::Listings* keep = nullptr);
  // `git ARGS` where no repository is: a fresh scratch folder, with
  // GIT_CEILING_DIRECTORIES set to the folder that holds it, and with
  // SSL_CERT_FILE set, its file as git's only roots.
  static Result<GitRead> Outside(const std::vector<std::string>& args, std::vector<std::string> env = {});

  // The read ends when git has not answered within `limit`, as a quick
  // read does: for a read whose every input the caller has looked at.
  GitRead& AnswerWithin(std::chrono::milliseconds limit) {
    limit_ = limit;
    return *this;
  }

  const subprocess::Program& program() const { return git_; }
  const std::vector<std::string>& args() const { return args_; }
  // `io` with the read's environment edits after its own and its folder.
  subprocess::Streams Apply(subprocess::Streams io) const;

  // The read under the streams' context (and its answer limit, for a read
  // that has one: "no answer from git in DIR for N s ...").
  Result<int> Run(const subprocess::Streams& io) const;
  Status Exec(const subprocess::Streams& io) const;

 private:
  GitRead(subprocess::Program git, std::vector<std::string> args, std::vector<std::string> env)
      : git_(std::move(git)), args_(std::move(args)), env_(std::move(env)) {}
  template <typename Start>
  auto within(const subprocess::Streams& io, Start start) const -> decltype(start(io));

  subprocess::Program git_;
  std::vector<std::string> args_, env_;
  std::string dir_;                       // the tree, for a read with an answer limit
  std::chrono::milliseconds limit_{0};    // zero: none but the context's
  std::optional<files::ScratchDir> scratch_;
  // For a read that walks the working tree by its ignore rules.
  std::shared_ptr<const IgnoreGuard> guard_;
  // For a read that opens the index: asks git where it is once the read
  // has waited too long, to name a special one.
  IgnoreGuard::Ask probe_;
};

// What a read of git's records asks beyond its arguments.
struct RecordsRead {
  const std::string* feed = nullptr;  // git's standard input
  size_t maxOut = kMaxAnswer;
  // Zero: the read's own limit (kAnswerLimit for a quick read, else the
  // context's).
  std::chrono::milliseconds within{0};
  // A status git ends with when it found nothing to say (check-ignore's
  // 1), an answer like 0's.
  int nothingFound = 0;
  // The caller's own edits of git's environment (GitRead::InTree's `env`).
  std::vector<std::string> env{};
  // Where a guarded read keeps the folders it lists (GitRead::InTree's).
  files::Listings* listings = nullptr;
};

// `git [-C dir] ARGS` as a read of the program's own: in the checkout at
// `dir`, or, with no folder, where no repository is. Its standard output as
// it is (a listing of records, `-z`); a failure names the command and says
// what git said, and the refusal of an ignore file names the file alone.
Result<std::string> ReadRecords(const Context& ctx, const std::string& dir, const std::vector<std::string>& args,
                                const RecordsRead& how = {});

}  // namespace zolva::checkout
