// A directory handle whose operations stay inside it: paths below the root
// are resolved beneath its descriptor without following links and never
// climb out through ".." or an absolute path. The files helpers act through
// it inside a project, and so do writers that publish into a folder the
// user chose, where another process may have planted links. Opened with
// inner links allowed, the folders on a path may be links whose targets
// stay inside the root (a project's own layout); a link that leads out is
// refused (EXDEV), and the final component is never followed unless asked.
// Opened on a folder of the user's own (home), every link on the way is
// followed wherever it leads: the user made it; the final component is
// still never followed unless asked. A walk that meets a link leading out
// fails with the refusal by name ("refusing to remove P: it is a link that
// leaves the project", EXDEV), also when it loses a race with a folder
// exchanged for one. Every step through the handle is taken with the
// identity it was opened with (acting_as.h).
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "base/files.h"  // ErrnoOf
#include "base/result.h"

namespace zolva::files {

// The components of a path below a root, "" and "." skipped, none for the
// root itself; an absolute path or a component that climbs ("..") is
// refused with EINVAL.
Result<std::vector<std::string>> RelativeComponents(std::string_view rel);

class ConfinedDir {
 public:
  // Opens `root` (itself resolved normally: the user named it).
  static Result<ConfinedDir> Open(const std::string& root);
  static Result<ConfinedDir> OpenFollowingInnerLinks(const std::string& root);
  static Result<ConfinedDir> OpenFollowingAllLinks(const std::string& root);
  // The folder open at `dir` (its own descriptor is taken, the caller's
  // stays the caller's), inner links followed; messages name paths below
  // it from `shown`, the path it stands for.
  static Result<ConfinedDir> Beneath(const UniqueFd& dir, std::string shown);

  ConfinedDir(ConfinedDir&& other) noexcept;
  ConfinedDir& operator=(ConfinedDir&& other) noexcept;
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;
  ~ConfinedDir();

  const std::string& root() const { return root_; }

  // Creates `rel` and its parents with `mode`; an existing directory is
  // fine, a link (where the walk follows none) or a file in the way is an
  // error. One walk from the root, each folder opened once.
  Status MkdirAll(std::string_view rel, mode_t mode) const;
  // Renames `from` to `to`, both below the root; a link at `to` is replaced,
  // never followed.
  Status Rename(std::string_view from, std::string_view to) const;
  Status Chmod(std::string_view rel, mode_t mode) const;
  Status Remove(std::string_view rel) const;
  // Removes the file or the empty directory `rel`.
  Status RemoveEntry(std::string_view rel) const;
  // Removes `rel` and everything below it, links removed themselves and
  // never followed; a missing `rel` is no error.
  Status RemoveAll(std::string_view rel) const;
  // Large files whose names a removal took away, still open: a file system
  // frees a file's blocks inside the call that removes its last name,
  // unless the file is open, and then when the last descriptor closes (at
  // the latest as the process ends). A process about to end removes its
  // large files this way in moments, however slowly their blocks go.
  struct KeptOpen {
    size_t cap = 0;                   // descriptors held at most
    off_t large = off_t{1} << 20;     // bytes a file holds to be kept open
    std::vector<UniqueFd> fds;

    // For a process about to end: hands the descriptors to a holder, a
    // child that keeps them until this process has ended and then closes
    // them, so that the freeing happens after this process rather than as
    // part of its exit. This process's copies are closed; the holder holds
    // nothing else (no terminal, no pipe a caller waits on) and ends as soon
    // as this process does, or on Ctrl-C. The holder's process id, or -1
    // when none could be made and the descriptors stay here.
    pid_t HandToHolder();
  };
  // RemoveAll, keeping large files open in `kept` while it can.
  Status RemoveAllKeepingOpen(std::string_view rel, KeptOpen& kept) const;
  // Makes `rel` a symbolic link holding `target`.
  Status Symlink(const std::string& target, std::string_view rel) const;
  // The attributes of `rel` itself (a final link is not followed).
  Result<struct stat> Lstat(std::string_view rel) const;
  // A descriptor of the file `rel` opened with `flags` (O_NOFOLLOW and
  // O_CLOEXEC are added).
  Result<UniqueFd> OpenFile(std::string_view rel, int flags, mode_t mode = 0) const;
  // The same with a final link followed as the walk allows.
  Result<UniqueFd> OpenFollowing(std::string_view rel, int flags) const;
  // The same for writing a file that may be new (O_CREAT added, O_WRONLY
  // unless O_RDWR is given): the one way to create a file below the root.
  Result<UniqueFd> CreateFile(std::string_view rel, int flags, mode_t mode) const;
  // A descriptor of the directory `rel` ("." for the root itself), every
  // component resolved as the walk allows.
  Result<UniqueFd> OpenDir(std::string_view rel) const;

  // Where `rel` lies: its folder, opened beneath the root as the walk
  // allows, and its last component. With `followFinal` a link there is
  // followed as the walk allows (EXDEV when it leads out, ELOOP where the
  // walk follows none) until the last component is no link or is missing.
  // An error keeps the system's error number.
  struct Entry {
    UniqueFd dir;
    std::string name;
  };
  Result<Entry> Locate(std::string_view rel, bool followFinal) const;

 private:
  enum class Walk { kNoLinks, kInnerLinks, kAllLinks };
  ConfinedDir(UniqueFd fd, std::string root, Walk walk) : fd_(std::move(fd)), root_(std::move(root)), walk_(walk) {}
  static Result<ConfinedDir> open(const std::string& root, Walk walk);
  Status removeAll(std::string_view rel, KeptOpen* kept) const;
  struct Parent;
  // `verb` words a refusal: "write", "remove" ...
  Result<Parent> openParent(std::string_view rel, std::string_view verb) const;
  // `rel` as messages name it.
  std::string shown(std::string_view rel) const;
  // "`what` `rel`: <system error>", keeping the error number.
  Error failed(std::string_view what, std::string_view rel, int err) const;
  // The same for a walk to `rel` that failed: one that met a link leading
  // out, now or at a second look after a folder went missing, is the
  // refusal to `verb` it.
  Error walkFailed(std::string_view what, std::string_view verb, std::string_view rel, int err) const;
  // The folder the components lead to ("" and "." skipped, ".." stepping
  // back, never above the root); with `mkdirMode` set, missing folders are
  // made on the way. -1 with errno set on failure.
  int openDir(const std::vector<std::string>& parts, const mode_t* mkdirMode = nullptr) const;
  // The root's real path, for an absolute link that may lead inside it.
  const std::string& realRoot() const;

  UniqueFd fd_;
  std::string root_;
  std::string shown_;  // what messages put before a path below the root; empty: nothing
  Walk walk_ = Walk::kNoLinks;
  mutable std::string realRoot_;
};

// Removes `name` in the open folder `dir` and everything below it, links
// removed themselves and never followed (`shown` names it in messages); a
// missing one is no error. With `kept`, large files stay open as their
// names go.
Status RemoveAllAt(const UniqueFd& dir, const std::string& name, const std::string& shown,
                   ConfinedDir::KeptOpen* kept);

// Makes the handles resolve inner links by their own component walk, as on
// kernels without openat2; for tests of that walk.
void ForceUserspaceResolveForTest(bool on);

// `path` relative to `root` when it lies below it (lexically, after
// cleaning both); "." for the root itself.
Result<std::string> RelativeBelow(std::string_view root, std::string_view path);

}  // namespace zolva::files
