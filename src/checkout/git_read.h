// git as the program runs it for its own reads, the one way every git child
// of the program starts. A tree can arrive with its own .git (a tarball or
// zip of a repository, a synced folder, a CI artifact), and git obeys the
// configuration it finds there; so a read runs nothing that configuration
// names: the hooks path is a place that holds none, the fsmonitor is off,
// every filter driver the repository's configuration lists is set back to
// what the user's own configuration says of it (else to none), no
// transport may be used at all (an `ext::` URL, a lazy fetch of a partial
// clone), no credential helper, pager, editor or askpass program is
// started, and no optional lock is taken, so a read writes nothing. A read
// that needs no repository (a remote's head, the user's global settings)
// runs in a scratch folder that no repository encloses, with the
// transports the program uses and no terminal prompt. What git honours from
// the user's own configuration (system, global, the command line's) stays.
// git itself is started by its absolute path, as subprocess::Find finds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/scratch_dir.h"
#include "base/subprocess.h"

namespace zolva::checkout {

// The filter drivers a read of a tree may start.
enum class GitDrivers {
  kUsersOwn,  // those of the user's own configuration; the repository's set back to them
  kNone,      // none at all, the user's own neither: a read that only decides whether to print a note
};

// The transports a read outside a repository may use, as GIT_ALLOW_PROTOCOL
// lists them: the program asks for https, and the user's own `insteadOf`
// may point a host at a mirror over http, ssh, git or a local path. A
// GIT_ALLOW_PROTOCOL of the user's narrows the list, never widens it.
std::string OutsideTransports();

// The `-c` settings that set back every filter driver `listing` names:
// `listing` is what `git config -z --show-scope --get-regexp ^filter\.`
// printed for the tree at `dir` (the repository's settings and the
// user's). Each key the repository sets takes the user's value or none
// (kUsersOwn), or every key of every driver is none (kNone). A driver
// whose name git's command line cannot hold refuses the read.
Result<std::vector<std::string>> FilterOverrides(std::string_view listing, GitDrivers drivers, const std::string& dir);

// One git read, ready to start: git, its arguments after its name, and what
// it lays over the caller's streams (environment edits, its folder).
class GitRead {
 public:
  // `git -C dir ARGS` for a read of the checkout at `dir`. `env` holds the
  // caller's own edits of git's environment (laid under the read's); a read
  // that compares the working tree with the index (anything but the reads
  // known to start no filter) first asks git which filter drivers the
  // configuration lists, under the same edits and the context.
  static Result<GitRead> InTree(const Context& ctx, const std::string& dir, const std::vector<std::string>& args,
                                GitDrivers drivers = GitDrivers::kUsersOwn, std::vector<std::string> env = {});
  // `git ARGS` where no repository is: a fresh scratch folder, with
  // GIT_CEILING_DIRECTORIES set to the folder that holds it.
  static Result<GitRead> Outside(const std::vector<std::string>& args, std::vector<std::string> env = {});

  const subprocess::Program& program() const { return git_; }
  const std::vector<std::string>& args() const { return args_; }
  // `io` with the read's environment edits after its own and its folder.
  subprocess::Streams Apply(subprocess::Streams io) const;

  Result<int> Run(const subprocess::Streams& io) const { return subprocess::Run(git_, args_, Apply(io)); }
  Status Exec(const subprocess::Streams& io) const { return subprocess::Exec(git_, args_, Apply(io)); }

 private:
  GitRead(subprocess::Program git, std::vector<std::string> args, std::vector<std::string> env)
      : git_(std::move(git)), args_(std::move(args)), env_(std::move(env)) {}

  subprocess::Program git_;
  std::vector<std::string> args_, env_;
  std::optional<files::ScratchDir> scratch_;
};

}  // namespace zolva::checkout
