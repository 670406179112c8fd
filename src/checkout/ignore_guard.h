// The ignore files a read of git opens when it walks a checkout for its
// untracked files (`ls-files --others --exclude-standard`, `status`): the
// user's excludes file, the repository's info/exclude, and the .gitignore
// of every folder it walks and does not ignore. git opens each without
// asking what it is, so one that would keep its read from ending, or read
// no rules, is refused by name: a FIFO (git waits on it for ever), a
// socket, or a device other than the null device (opening one may act on
// it). git reads the null device as an empty file, and so does the
// program: `core.excludesFile = /dev/null` is a common way to turn the
// global excludes off.
//
// The files outside the walk (the repository's index, which git reads
// first, the excludes file, info/exclude, the .gitignore of each folder
// from the working tree's top down to where the walk starts) are looked at
// before git runs. Which .gitignore files inside
// it git opens only git knows, as it opens none in a folder it ignores; so
// a read that has not ended within a moment is watched: its folders are
// walked beside it, and a special .gitignore in a folder git does not
// ignore ends the read with its name.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/tree_fs.h"

namespace zolva::checkout {

// How long a guarded read runs alone: a listing of most checkouts is over
// sooner, and one waiting on a FIFO is found soon after.
inline constexpr std::chrono::milliseconds kGuardPatience{100};

// The refusal of an ignore file git would open, or of the index: its
// message names the file, what it is and the way on.
class SpecialIgnoreFile : public ErrorNode {
 public:
  explicit SpecialIgnoreFile(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class IgnoreGuard {
 public:
  // A quick question to git about the read's repository, asked with the
  // read's own options and environment: git's standard output (a status of
  // 1, nothing found, like 0's), or why it failed. `feed`, when set, is its
  // standard input.
  using Ask = std::function<Result<std::string>(const Context& ctx, const std::vector<std::string>& args,
                                                const std::string* feed)>;

  // For a read run in `dir` that walks `roots` (folders from `dir`; "." for
  // all of it) or, `wholeTree`, the whole working tree: the ignore files
  // outside those folders are looked at, and a special one refused. The
  // folders of `dir` the walk beside the read lists are kept in `keep`,
  // when given (from `dir`), for the caller's own walk of them.
  static Result<IgnoreGuard> Before(const Context& ctx, const std::string& dir, const std::vector<std::string>& roots,
                                    bool wholeTree, Ask ask, files::Listings* keep = nullptr);

  // Runs `read` under a context of its own; when it has not ended within
  // kGuardPatience, walks the roots meanwhile, and a special .gitignore in
  // a folder git does not ignore stops the read and is the refusal. A
  // context that ends before `read` starts ends it with its error.
  Status Run(const Context& ctx, const std::function<void(const Context&)>& read) const;

 private:
  IgnoreGuard(std::string top, std::string dir, std::vector<std::string> roots, Ask ask)
      : top_(std::move(top)), dir_(std::move(dir)), roots_(std::move(roots)), ask_(std::move(ask)) {}
  // The walk beside the read, until `finished` is done: the refusal of the
  // first special .gitignore git would open.
  Status watch(const Context& ctx, const Context& finished) const;
  // Whether git ignores `folder` (from the top).
  Result<bool> ignores(const Context& ctx, const std::string& folder) const;
  // A file from the top as messages name it: from the read's folder when
  // it lies there, else whole.
  std::string shown(const std::string& rel) const;

  std::string top_;                 // the working tree
  std::string dir_;                 // the read's folder, from top_ ("" for the top)
  std::vector<std::string> roots_;  // from top_, "" for all of it
  Ask ask_;
  files::Listings* keep_ = nullptr;
};

// The refusal of the index of the repository at `dir` when it is a FIFO,
// a socket or a device (git waits on it, or reads nothing, in every read
// that looks at it), asked of git with `ask`; none for a regular file, or
// when git cannot name it. For a read that has waited too long: what it
// waited on.
Status RefuseSpecialIndex(const Context& ctx, const std::string& dir, const IgnoreGuard::Ask& ask);

}  // namespace zolva::checkout
