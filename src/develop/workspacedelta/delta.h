// The workspace delta: when the plane already holds a commit of the
// checkout's repository (the base), only what differs goes: the commits
// beyond it as git packs spooled to files, the staged objects no commit
// carries, the changed and untracked files, and the meta files from which
// the receiver rebuilds HEAD, the refs, the index and the deletions. Any
// error from Plan means the whole directory goes instead.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/subprocess.h"
#include "develop/tree/tar_stream.h"

namespace zolva::workspacedelta {

struct Limits {
  int MaxCommits = 0;
  int64_t MaxPackBytes = 0;
  int MaxFiles = 0;
};

inline constexpr Limits kDefaultLimits{1000, 524288000, 20000};

struct Stats {
  int Commits = 0;
  int Files = 0;
  int Deleted = 0;
  int64_t PackBytes = 0;
  int64_t Bytes = 0;
  std::vector<std::string> Unlisted;
};

// Why no delta can be made: "no delta: " and the reason.
class FallbackError : public ErrorNode {
 public:
  explicit FallbackError(std::string reason) : Reason(std::move(reason)) {}
  std::string Message() const override { return "no delta: " + Reason; }
  std::string Reason;
};

// "the checkout does not have the base commit".
const Error& ErrBaseMissing();

struct metaFile {
  std::string name;
  std::string data;
};

class Delta {
 public:
  Delta() = default;
  // The spool moves with the delta: the one moved from owns nothing.
  Delta(Delta&& o) noexcept { *this = std::move(o); }
  Delta& operator=(Delta&& o) noexcept;
  Delta(const Delta&) = delete;
  Delta& operator=(const Delta&) = delete;
  // Removes the spool directory if Close was not called.
  ~Delta();

  Stats stats;

  // Writes the stream (packs, tree, meta files, the closing blocks) to the
  // sink; returns the content bytes written. Tree files are opened through
  // a handle confined to the checkout and must still be the files the walk
  // saw.
  Result<int64_t> WriteTo(const tree::Sink& sink) const;
  // Removes the spool directory with everything in it.
  Status Close();

 private:
  friend Result<Delta> Plan(const Context& ctx, const std::string& dir, const std::string& base,
                            const std::string& remote, Limits limits);
  friend class planner;
  Status walkTree(const std::function<Status(const std::string& rel, const struct stat& info)>& visit,
                  std::vector<std::string>* missing) const;
  Status writeTreeEntry(tree::TarWriter& w, const tree::Root& root, const std::string& rel,
                        const struct stat& info, int64_t* written) const;

  std::string dir_;
  std::string tmp_;
  std::vector<metaFile> meta_;
  std::vector<std::string> packs_;
  std::vector<std::string> tree_;
};

Result<Delta> Plan(const Context& ctx, const std::string& dir, const std::string& base, const std::string& remote,
                   Limits limits);

struct Expanded {
  std::vector<std::string> paths;
  std::vector<std::string> unlisted;
};

// The listed paths with every nested checkout ("D/") replaced by its files
// (and "D/.git/" when it has one); a checkout git cannot list stays as "D"
// and is named in `unlisted`. Both sorted, without repeats.
Result<Expanded> ExpandNested(const Context& ctx, const std::string& root, const std::vector<std::string>& paths);

// How the folders of gitlinks (index entries of mode 160000) travel, by
// what each holds; the delta and the whole tree both go by it.
struct Gitlinks {
  // "D/": a repository of its own (what `git add` of an embedded
  // repository stages), a nested checkout for ExpandNested.
  std::vector<std::string> embedded;
  // "D/": files but no .git, a folder to walk whole as plain files.
  std::vector<std::string> plain;
  // "D": a registered submodule (its .git points into .git/modules), an
  // empty or absent folder, or no folder at all: the bare entry.
  std::vector<std::string> bare;
};
Result<Gitlinks> ClassifyGitlinks(const std::string& dir, const std::vector<std::string>& gitlinks);

// Puts each folder ("D/") in place of its bare entry ("D"); the paths end
// sorted, without repeats.
void AsWholeFolders(std::vector<std::string>& paths, const std::vector<std::string>& folders);

// The entries of a git directory that uploads leave out: the config and the
// hooks of a .git, and of the git directories of its submodules.
bool Omitted(const std::string& dir, const std::string& rel);

// One record of git's raw diff output.
struct rawChange {
  std::string newMode, newSHA;
  char status = 0;
  std::string path;
};
std::vector<rawChange> parseRaw(std::string_view out);

// Runs git in one directory; `isolated` keeps a nested checkout's git from
// reading the outer one's environment.
struct gitDir {
  std::string dir;
  bool isolated = false;

  Result<std::string> output(const Context& ctx, const std::vector<std::string>& args) const;
  Result<std::string> line(const Context& ctx, const std::vector<std::string>& args) const;
  Result<std::vector<std::string>> paths(const Context& ctx, const std::vector<std::string>& args) const;
  // The environment edits of a nested checkout's git.
  std::vector<std::string> env() const;
  // Runs `git -C dir ARGS` as a read of the program's own (git_read.h) with
  // `io`, whose context it takes.
  Status exec(const std::vector<std::string>& args, subprocess::Streams io) const;
};

// The pointer git-lfs's clean makes of content with this SHA-256 and size.
std::string LFSPointer(std::string_view sha256Hex, int64_t size);

// Of the paths git `listed` as changed in the working tree, those whose
// `filter` attribute is lfs and whose index blob is the LFS pointer of the
// file's content: unchanged, as git-lfs would have said had it run.
// `index` holds the records of `ls-files -z -v --stage`.
Result<std::set<std::string>> UnchangedLFSFiles(const Context& ctx, const gitDir& git, std::string_view index,
                                                const std::set<std::string>& listed);

// A git run that failed, as "git ARGS: CAUSE: STDERR": what git wrote to
// standard error cleaned and bounded (keep at most style::kChildTextCap of
// it while it runs).
Error gitFailed(const std::vector<std::string>& args, const Error& cause, std::string_view stderrText);

// The white-space-separated words of a text (Go's strings.Fields, ASCII).
std::vector<std::string> fields(std::string_view s);

}  // namespace zolva::workspacedelta
