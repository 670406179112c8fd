// File helpers. Every open, read, create, write, rename, remove and mode
// change of the program goes through them (the build refuses a direct call
// anywhere else), each with the confinement of its path: who could have
// placed a link there, and so whether it is followed. No helper has a
// default one, so a caller that forgets does not compile. Inside a
// checkout, project, build context or archive the helpers act through a
// descriptor of its root, every path opened beneath it, so that no folder
// exchanged between a check and an act can move a change outside.
//
// Files a user, a repository, an archive or a server can name are read
// through one bounded reader. User files are replaced atomically: a
// temporary file beside the target, then a rename, so a failure never
// leaves a half-written file; a symbolic link at the path is written
// through to its target and stays a link where the confinement follows it.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/acting_as.h"
#include "base/result.h"

namespace zolva::files {

class ConfinedDir;

// A descriptor, closed when it goes out of scope. It keeps the identity
// the calling thread took its steps with when it was opened (acting_as.h):
// the helpers take every step through it so again.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd), openedAs_(Identity::OfThread()) {}
  UniqueFd(UniqueFd&& other) noexcept : openedAs_(other.openedAs_) { fd_ = other.release(); }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  Identity openedAs() const { return openedAs_; }

 private:
  int fd_;
  Identity openedAs_;
};

// Who could have placed a link on a path this program reads or writes, and
// so whether a link there is followed. The user's own files hold the
// user's own links (a dotfile manager's ~/.claude -> dotfiles/claude),
// which are followed. A checkout, project folder, build context or
// unpacked archive holds links whoever wrote it chose: one is followed only
// while where it leads stays inside that folder, so a cloned repository can
// never aim a read or a write at ~/.docker/config.json.
class Confinement {
 public:
  // Home, the XDG folders, DOCKER_CONFIG, the agents' global folders, a
  // file the user named outside the working folder: links followed
  // wherever they lead.
  static Confinement UserOwn() { return Confinement(std::string()); }
  // A file inside `root` (resolved as the user named it).
  static Confinement Within(std::string root) { return Confinement(root.empty() ? std::string(".") : std::move(root)); }
  // The working folder a command works on, and everything below it.
  static Confinement WorkingFolder() { return Within("."); }
  // A path the user named (an output file), or one the program picks in
  // the working folder: inside the working folder it lies in the checkout
  // the user stands in, whose links someone else may have placed (a cloned
  // Dockerfile.migrated -> ~/.bashrc); elsewhere, or when the working
  // folder is home itself, it is the user's own.
  static Confinement OfNamed(const std::string& path);
  // The program's own temporary folders and what lies in them: paths it
  // made itself (owner-only, with a random name), where nobody else could
  // have placed a link.
  static Confinement OwnTemporary() { return UserOwn(); }

  // The same, but a link at the path itself is refused (ELOOP), wherever
  // it leads: a credential file, or an entry of an archive this program
  // unpacked, where a link is no file to read.
  Confinement NoFinalLink() const {
    Confinement c = *this;
    c.followFinal_ = false;
    return c;
  }

  bool confined() const { return !root_.empty(); }
  const std::string& root() const { return root_; }
  bool followsFinalLink() const { return followFinal_; }

 private:
  explicit Confinement(std::string root) : root_(std::move(root)) {}
  std::string root_;
  bool followFinal_ = true;
};

// The regular file at `path`, open for reading. The open never blocks (a
// named pipe or a device in its place cannot hang it); the open descriptor
// is then checked, and anything but a regular file is refused with a
// message naming the path and what it is. Links as `confinement` allows:
// one that leaves a project is refused by name ("refusing to read P: it is
// a link that leaves the project", EXDEV).
Result<UniqueFd> OpenRegular(const std::string& path, const Confinement& confinement);

// The same for a folder, where one is expected.
Result<UniqueFd> OpenDirectory(const std::string& path, const Confinement& confinement);

// The bytes of the regular file at `path`, opened as OpenRegular does. At
// most `cap` + 1 bytes are read: a larger file is refused, naming the cap,
// before more of it reaches memory.
Result<std::string> ReadBounded(const std::string& path, size_t cap, const Confinement& confinement);

// The same from a descriptor already open (named `path` in messages).
Result<std::string> ReadBoundedFrom(int fd, const std::string& path, size_t cap);

// Reads a file of this program's own making whole (a temporary file it
// created, say), whatever kind of file it is. A file a user, a repository,
// an archive or a server can name goes through ReadBounded instead.
Result<std::string> ReadFile(const std::string& path, const Confinement& confinement);

// Caps for the files read through ReadBounded whose own rules name none:
// settings, credential and token files, and documents (lockfiles, SBOMs,
// attestations, manifests, build files).
inline constexpr size_t kMaxSettingsFileBytes = size_t{4} << 20;
inline constexpr size_t kMaxDocumentFileBytes = size_t{64} << 20;

// An error that keeps the system's error number, so that callers can tell
// a missing file (ENOENT), a refused link (ELOOP, EXDEV) or a file over its
// cap (EFBIG) from other failures.
Error SystemError(std::string text, int err);

// The system error number behind a failure of these helpers (or of
// ConfinedDir), else 0.
int ErrnoOf(const Error& err);
inline bool IsNotExist(const Error& err) { return ErrnoOf(err) == ENOENT; }

// "a named pipe", "a directory" ...: what a file of this mode is, for
// messages.
std::string KindOf(mode_t mode);

// A file's bytes without copying them: a regular file is mapped read-only
// (its pages stay the page cache's), anything else is read. Only for files
// replaced whole, never truncated in place, as a mapping of a file that
// shrinks faults on the lost pages. Also holds bytes already in memory.
class FileView {
 public:
  static Result<FileView> Open(const std::string& path, const Confinement& confinement);
  explicit FileView(std::string owned = {}) : owned_(std::move(owned)), view_(owned_) {}
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView();

  std::string_view bytes() const { return view_; }

 private:
  void release();
  std::string owned_;
  void* mapped_ = nullptr;
  size_t mapped_size_ = 0;
  std::string_view view_;
};

// Where `path` leads, every link on it (the final component included)
// resolved; a missing tail is kept as written. Under a confinement a path
// that leads out of the root is refused by name: "refusing to write P: it
// is a link that leaves the project" (`verb` is "write", "read" ...), with
// the error number EXDEV; a path written outside the root in the first
// place is refused too. For messages and checks that come before any
// change: a change acts through the helpers below, never on the path this
// gives.
Result<std::string> ResolveConfined(const std::string& path, const Confinement& confinement, std::string_view verb);

// Writes all of `data` to `fd`, going on after an interrupted write; an
// error names `path`.
Status WriteAll(int fd, std::string_view data, const std::string& path);

// Writes `data` to `path` atomically. An existing file keeps its permission
// bits; a new one gets `new_mode` (less the umask). A link at `path` (or a
// chain of them) is followed as `confinement` allows and its target
// replaced, beside the target.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode, const Confinement& confinement);

// The same with the temporary file named `tempPrefix` and a random part,
// in the target's folder.
Status WriteFileAtomicPrefixed(const std::string& path, std::string_view data, std::string_view tempPrefix,
                               mode_t new_mode, const Confinement& confinement);

// The same for content written by `fill` into the temporary file's
// descriptor (`tmp` is its name, for messages): nothing replaces `path`
// unless `fill` succeeds.
Status WriteFileAtomicWith(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                           mode_t new_mode, const Confinement& confinement);

// How a change in place ended: `written` its failure, and when it failed,
// `restored` whether the old contents could not be put back.
struct InPlaceWrite {
  Status written;
  Status restored;
};

// Replaces the contents of the open regular file `fd`, which holds `old`,
// with `data` so that it keeps its identity, and waits for the disk. The
// file is never emptied first: the farthest offset is written before any
// old byte changes, so a file-size limit or a full disk fails the write
// with the old contents whole; a failure later writes `old` back.
InPlaceWrite ReplaceInPlace(int fd, std::string_view old, std::string_view data, const std::string& path);

// Rewrites the file at `path` in place with ReplaceInPlace, so it keeps its
// mode, owner and identity (hard links see the new text); its old bytes (at
// most `cap`) are written back when the new ones cannot be. A missing file
// is created with `new_mode` (less the umask). Links as `confinement`
// allows; anything but a regular file is refused.
Status RewriteInPlace(const std::string& path, std::string_view data, mode_t new_mode, size_t cap,
                      const Confinement& confinement);

// How LockFolder holds a folder: shared by the readers of a file in it,
// exclusive by its writers.
enum class FolderLock { kShared, kExclusive };

// Locks the folder `dir` (flock on its descriptor, which other processes
// doing the same respect) for the file `file` in it, rewritten in place:
// writers hold it exclusive around their read, change and write, readers
// shared, so that no change is lost to another and no read sees one half
// made. Waits at most `wait`; a failure names the file, the folder and
// why. The lock lasts as long as the descriptor returned.
Result<UniqueFd> LockFolder(const std::string& dir, const std::string& file, FolderLock how,
                            std::chrono::milliseconds wait, const Confinement& confinement);

// The same as WriteFileAtomicWith, but the file ends exactly `mode`
// whatever the old one had.
Status WriteFileAtomicWithMode(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                               mode_t mode, const Confinement& confinement);

// The same, but the file ends mode 0600 whatever the old one had: for
// credentials, which must never keep a wider mode from before.
Status WriteFileAtomicOwnerOnly(const std::string& path, std::string_view data, const Confinement& confinement);

// The same without waiting for the disk, for files in a temporary folder
// that a crash makes worthless anyway: a flush there also waits for every
// other file's pending data the file system orders before it (after a
// session that logged gigabytes, seconds).
Status WriteScratchFileOwnerOnly(const std::string& path, std::string_view data, const Confinement& confinement);

// Changing the file system, each with the confinement of the path it
// changes. The folders on the way are resolved as the confinement allows:
// a project's link that leaves it is refused by name (EXDEV), and nothing
// outside is created, removed or chmodded. The last component of a path
// removed, renamed or made a link is the entry itself, never followed (a
// link there that leads out is removed, renamed or replaced itself); one
// whose mode changes or that is opened for writing is followed as the
// confinement allows.

// Creates `dir` and its parents (new ones with `mode`); existing folders
// keep their mode.
Status MkdirAllConfined(const std::string& dir, mode_t mode, const Confinement& confinement);

// Makes the one folder `path` with `mode` (less the umask); a link or
// anything else already there is left alone and is no error, for the
// caller to look at.
Status MkdirConfined(const std::string& path, mode_t mode, const Confinement& confinement);

// Removes `path` and everything below it (links removed themselves); a
// missing `path` is no error.
Status RemoveAllConfined(const std::string& path, const Confinement& confinement);

// Removes the file, link or empty folder `path`; a missing one is no error.
Status RemoveConfined(const std::string& path, const Confinement& confinement);

// Renames `from` to `to`; both lie under the one confinement.
Status RenameConfined(const std::string& from, const std::string& to, const Confinement& confinement);

// Moves the entry `from` under `fromConfinement` to `to` under
// `confinement` (each the entry itself, a link at either end never
// followed), as rename does: an empty folder or a file at `to` is
// replaced. False, with nothing changed, when the two lie on different
// file systems, where the caller copies instead.
Result<bool> MoveAcross(const std::string& from, const Confinement& fromConfinement, const std::string& to,
                        const Confinement& confinement);

Status ChmodConfined(const std::string& path, mode_t mode, const Confinement& confinement);

// Makes `link` a symbolic link holding `target`.
Status SymlinkConfined(const std::string& target, const std::string& link, const Confinement& confinement);

// Opens `path` for writing with `flags` (O_CREAT, O_CLOEXEC and O_NOFOLLOW
// added; O_WRONLY unless O_RDWR is given), a new file made with `mode` less
// the umask.
Result<UniqueFd> CreateConfined(const std::string& path, int flags, mode_t mode, const Confinement& confinement);

// A tree of folders and files below one folder, written or read as the
// one-path helpers (MkdirAllConfined, CreateConfined, OpenRegular) would
// each path, for the price of a plain copy: the folders on the way to the
// last one reached stay open, and the next path is reached from the
// deepest of them it shares, each step one open below the last that
// follows no link. So a tree of N files costs O(N) calls, not a walk from
// the root per file. A step that meets a link, a file in the way or any
// other failure goes the way of those helpers, from the root under the
// confinement, which decides; a folder exchanged with a link after it was
// opened is still the folder acted in, wherever it now stands. Paths are
// relative to the tree's root ("a/b", never "..").
class Tree {
 public:
  // Makes `root` and its parents (new folders `dirMode`, less the umask,
  // as every folder the tree makes) and holds it open.
  static Result<Tree> Make(const std::string& root, mode_t dirMode, const Confinement& confinement);
  // Holds the folder `root` open, for reading (folders it makes are 0755).
  static Result<Tree> Open(const std::string& root, const Confinement& confinement);
  // The folder open at `dir` (`shown` names it in messages), which the
  // caller reached under its confinement: every path is reached beneath
  // it, a failed step by a walk beneath it that follows a link only while
  // it stays inside, and a link at a file is never followed.
  static Result<Tree> Beneath(UniqueFd dir, std::string shown, mode_t dirMode);

  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  // `rel` as the helpers name it: the root and `rel` joined and cleaned.
  std::string PathOf(std::string_view rel) const;

  // Creates the folder `rel` and its parents; existing ones keep their mode.
  Status MkdirAll(std::string_view rel);
  // Opens the file `rel` for writing as CreateConfined does, its folder
  // made first.
  Result<UniqueFd> Create(std::string_view rel, int flags, mode_t mode);
  // Opens the regular file `rel` for reading as OpenRegular does.
  Result<UniqueFd> OpenRegular(std::string_view rel);
  // The entries of the folder `rel` ("" for the root), in no order, each
  // named with whether it is a folder itself (a link to one is not).
  struct Entry {
    std::string name;
    bool folder = false;
  };
  Result<std::vector<Entry>> ReadDir(std::string_view rel);

 private:
  Tree(std::string root, mode_t dirMode, Confinement confinement, UniqueFd rootFd)
      : root_(std::move(root)), dirMode_(dirMode), confinement_(std::move(confinement)), rootFd_(std::move(rootFd)) {}
  // The open folder the components `parts[0, count)` lead to, made on the
  // way with `make`, each step one open beneath a folder held.
  Result<int> reach(const std::vector<std::string>& parts, size_t count, bool make);
  // Opens chain_[i] (parts[i]) beneath the folder before it, on the way to
  // parts[0, count).
  Status step(const std::vector<std::string>& parts, size_t i, size_t count, bool make);
  // Lets go of folders above the deepest once more are held than the bound.
  void letGo();

  struct Held {
    std::string name;
    UniqueFd fd;  // not valid once let go
  };
  std::string root_;
  mode_t dirMode_ = 0755;
  Confinement confinement_;
  UniqueFd rootFd_;
  std::shared_ptr<const ConfinedDir> beneath_;  // set for a tree Beneath a folder: its walk
  std::vector<Held> chain_;  // the folders from the root down to the last reached
};

// A folder made beside where it is to end up, filled, then moved into
// place by one rename: an unpacking that ends so is never seen half done
// and never copies from another file system (a tmpfs /tmp). Its name is
// hidden (".", the destination's name, ".zolva-" and a random part) and it
// is made owner-only in the destination's folder, which the caller reached
// under the destination's confinement and holds open: everything after
// acts through that descriptor and the staged folder's own, so a folder on
// the way exchanged for a link meanwhile moves nothing anywhere else.
// Unless it was placed, it goes with everything in it when it goes out of
// scope, and through the exit hooks when a forced exit comes first.
class Staging {
 public:
  // Stages `name` in the open folder `folder` (named `shownFolder`); the
  // staged folder, and every folder made in it, ends 0755 less the umask.
  static Result<Staging> In(UniqueFd folder, const std::string& shownFolder, std::string_view name);

  Staging(Staging&&) noexcept;
  Staging& operator=(Staging&&) noexcept;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging();

  // The staged folder, to fill.
  Tree& tree() { return *tree_; }
  // The destination, as messages name it.
  const std::string& destination() const { return destination_; }

  // Moves the staged folder to the destination. With `replace` whatever
  // stands there goes (a folder with everything in it, a link itself): the
  // two are exchanged in one rename and the old one removed after, so the
  // destination is never missing; else only an empty folder is replaced,
  // and anything else there is an error.
  Status Place(bool replace);

 private:
  struct Held;
  explicit Staging(std::shared_ptr<Held> held, std::unique_ptr<Tree> tree, std::string destination);
  std::shared_ptr<Held> held_;
  std::unique_ptr<Tree> tree_;
  std::string destination_;
};

// The folder `path`, open, its links followed as `confinement` allows
// (one that leads out refused by name, "refusing to write P: ..."): for
// making, renaming and removing entries in it through the descriptor, as a
// Staging does.
Result<UniqueFd> OpenFolderForChanges(const std::string& path, const Confinement& confinement);

// A new owner-only folder `dir`/`prefix` plus a random part; its path.
Result<std::string> MakeTempDirIn(const std::string& dir, std::string_view prefix, const Confinement& confinement);

// The same in the system's temporary folder ($TMPDIR, else /tmp), the
// program's own.
Result<std::string> MakeTempDir(std::string_view prefix);

// A new owner-only file `dir`/`prefix` + random part + `suffix`, open for
// reading and writing.
struct TempFile {
  UniqueFd fd;
  std::string path;
};
Result<TempFile> MakeTempFileIn(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                const Confinement& confinement);
Result<TempFile> MakeTempFile(std::string_view prefix, std::string_view suffix = {});

// A file of `bytes` that lives in memory, sealed against changes, for as
// long as the process does: for a library that reads only what a path
// names. Its path is "/proc/self/fd/N"; no program the process starts
// inherits it, and nothing is left behind on any disk.
Result<std::string> MemoryFile(std::string_view name, std::string_view bytes);

// The system's temporary folder.
std::string TempRoot();

// The user's own folder for the folders a tool is run in (the user cache
// folder's zolva/tmp, made owner-only): a tool asked there reads no file
// another user placed in a shared temporary folder (a .yarnrc, a
// pnpm-workspace.yaml that names a .pnpmfile.cjs), as a tool searches its
// folder and every folder above it for its configuration.
Result<std::string> PrivateTempRoot();

// A new owner-only folder there, `prefix` plus a random part; its path.
Result<std::string> MakePrivateTempDir(std::string_view prefix);

// The user's cache folder, as Go's os.UserCacheDir finds it: an absolute
// $XDG_CACHE_HOME, else $HOME/.cache. A relative $XDG_CACHE_HOME is an
// error, never a folder below wherever the command runs (a checkout's).
Result<std::string> UserCacheDir();

// Where the open folder `fd` stands now (wherever it was moved since it
// was opened), as the kernel names it.
Result<std::string> FolderPathOf(int fd);

// Opens (creating it) the file `name`, one component that is never
// followed, in a folder the caller reached by a walk that refused links
// itself (O_CREAT, O_NOFOLLOW and O_CLOEXEC added).
Result<UniqueFd> CreateInOpenDir(const UniqueFd& dir, const std::string& name, int flags, mode_t mode);

// The mode and the length of a file already open through these helpers
// (the confinement held when it was opened); the mode is set with the
// identity it was opened with.
Status SetModeOfOpen(const UniqueFd& fd, mode_t mode, const std::string& path);
Status TruncateOpen(int fd, off_t size, const std::string& path);

bool Exists(const std::string& path);

// Binds the socket `fd` to 127.0.0.1:`port` (0: a free port chosen by the
// system). The program's one bind: it names no other address, as a socket
// of the file system (AF_UNIX) would be a file created outside these
// helpers. A failure keeps the system's error number.
Status BindLoopback(int fd, int port);

// `path` made absolute against the working folder, lexically: no link is
// resolved and nothing is opened (an absolute path comes back as it is).
Result<std::string> AbsolutePath(const std::string& path);

// True when `path` taken relative to `directory` can be worked out (both
// absolute or both relative) and neither is absolute nor begins with "..":
// a lexical test, which links can still defeat.
bool WithinDirectory(std::string_view path, std::string_view directory);

}  // namespace zolva::files
