// A checkout as the tools that work on one read it: the argument that names a
// session, a repository or a folder, and the git facts of a checkout, asked
// of git as a child process. The develop session client and the checks
// commands both stand on it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::checkout {

enum class Kind { Handle = 0, Repository = 1, Directory = 2 };

// "handle", "repository", "directory"; "Kind(%d)" for any other value.
std::string String(Kind kind);

// A develop argument read as a handle, a repository or a directory.
struct Ref {
  checkout::Kind Kind = Kind::Handle;
  std::string Handle{};      // the argument when it names a session
  std::string Repository{};  // https://host/owner/repo; for a directory, its GitHub remote's
  std::string Remote{};      // the git remote Repository came from
  bool NoRepository = false;  // the user uploads the directory without a repository
  std::string Revision{};    // the checkout's HEAD commit
  std::string Dir{};         // the directory as written ("." for the current one)
  std::string Label{};       // the absolute, cleaned directory with "/" separators
  std::string Origin{};      // the normalised "origin" URL, whatever its host
  std::string Toplevel{};    // the checkout's root; empty outside a checkout
};

// Reads a develop argument: empty or "." is the current directory, a text
// that looks like a repository is normalised, an existing directory is a
// directory, anything else names a session. Fails only on a malformed
// repository.
zolva::Result<Ref> ParseRef(const std::string& arg);

// The canonical repository URL: "https://", the lower-case host, "/" and the
// path without surrounding "/" and one ".git".
zolva::Result<std::string> NormalizeRepo(const std::string& repo);

// True for a normalised repository URL on the public GitHub host.
bool IsGitHubRepository(const std::string& normalized);

inline constexpr char kGitHubWebHost[] = "github.com";

// A git remote that points at a GitHub repository.
struct Remote {
  std::string Name;
  std::string Repository;  // normalised
};

// One repository and the names of every remote pointing at it.
struct RemoteRepository {
  std::string Repository;
  std::vector<std::string> Remotes;
};

// Git facts that look for something treat a git failure as nothing found;
// those whose purpose is one fact report git's own standard error.
struct Git {
  using RunFunc = std::function<zolva::Result<std::string>(const Context& ctx, const std::string& dir,
                                                           const std::vector<std::string>& args)>;
  // Left empty, `git [-C dir] args...` runs as a child under the context
  // as a read of the program's own (git_read.h: nothing the checkout's
  // configuration names runs; without a folder, git runs where no
  // repository is) and its trimmed standard output is the answer.
  RunFunc Run;

  zolva::Result<std::string> Output(const Context& ctx, const std::string& dir,
                                    const std::vector<std::string>& args) const;
  zolva::Result<std::string> run(const Context& ctx, const std::string& dir,
                                 const std::vector<std::string>& args) const {
    return Output(ctx, dir, args);
  }

  // The directory ref completed with its label and, inside a checkout, its
  // root, origin, GitHub repository and HEAD. A checkout whose working tree
  // does not hold the directory (its core.worktree names another folder)
  // is refused by name.
  zolva::Result<Ref> Local(const Context& ctx, Ref ref) const;

  // Whether the index holds any file under `dir`: a folder of a checkout
  // that holds none (an ignored or untracked one) is no part of it.
  zolva::Result<bool> TracksAny(const Context& ctx, const std::string& dir) const;
  // The files the index holds under any of `folders` (plain paths from
  // `dir`, read as the paths they are), as paths from `dir`. Only the index
  // is read: a folder of the working tree no one may list is no bar.
  zolva::Result<std::vector<std::string>> TrackedIn(const Context& ctx, const std::string& dir,
                                                    const std::vector<std::string>& folders) const;

  // The remotes on GitHub, "origin" first, the others in git's order.
  std::vector<Remote> GitHubRemotes(const Context& ctx, const std::string& dir) const;
  // "upstream", a remote marked gh-resolved=base, "github", then "origin".
  std::optional<Remote> BaseRemote(const Context& ctx, const std::string& dir) const;
  // Where `git push` goes from the current branch, when that is on GitHub.
  std::optional<Remote> PushRemote(const Context& ctx, const std::string& dir) const;
  // The directory ref pointed at the named remote (unchanged on failure).
  zolva::Result<Ref> UseRemote(const Context& ctx, Ref ref, const std::string& name) const;
  // The commit HEAD of the repository names, asked of the repository itself
  // within the idle deadline.
  zolva::Result<std::string> RemoteHead(const Context& ctx, const std::string& repository) const;
  // The merge base of HEAD with the remote's default branch, or empty.
  std::string DefaultMergeBase(const Context& ctx, const std::string& dir, const std::string& remote) const;
  // Commits of HEAD's first-parent history the remote already holds (at most
  // 64), when the remote is the repository named; empty otherwise.
  std::vector<std::string> BaseCommits(const Context& ctx, const std::string& dir, const std::string& remote,
                                       const std::string& repository) const;

 private:
  std::vector<std::string> remoteCandidates(const Context& ctx, const std::string& dir, const std::string& remote,
                                            const std::vector<std::string>& history) const;
};

// The remotes grouped by repository, in the order of each one's first remote.
std::vector<RemoteRepository> Repositories(const std::vector<Remote>& remotes);

// The short form of a commit id or digest: "-" for nothing, what follows
// the first ":" when there is one, at most its first 12 bytes.
std::string Short(std::string_view id);

}  // namespace zolva::checkout
