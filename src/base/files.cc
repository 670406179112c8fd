/*
 * Opens, reads, replaces, locks and creates files and folders within the bounds of a Confinement.
 * An unconfined path is resolved by the kernel, a confined one beneath a descriptor of its root.
 * Writers turn a path into an open folder and a last name, then act through that pair, so a folder
 * renamed in the meantime does not redirect them. Contents are replaced either by a temporary file
 * and a rename, or in place with an undo. Failures carry their error number in a SysError, which
 * ErrnoOf reads back for the branches taken here.
 */
#include "base/files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include <sys/random.h>

#include <fmt/format.h>

#include "base/confined_dir.h"
#include "base/dir_read.h"
#include "base/duration.h"
#include "base/file_open.h"
#include "base/file_place.h"
#include "base/gopath.h"

namespace zolva::files {

namespace {

// Keeps the error number, so callers can tell a missing file or a link.
class SysError : public ErrorNode {
 public:
  SysError(std::string text, int err) : text_(std::move(text)), err_(err) {}
  std::string Message() const override { return text_; }
  int err() const { return err_; }

 private:
  std::string text_;
  int err_;
};

Error errnoError(std::string_view what, const std::string& path, int err) {
  // A thread that could not take the account's identity says so where the
  // kernel then refuses the step.
  if ((err == EACCES || err == EPERM) && ThreadLimited())
    return SystemError(fmt::format("{} {}: {}: {}", what, path, std::strerror(err), LimitedWhy()), err);
  return SystemError(fmt::format("{} {}: {}", what, path, std::strerror(err)), err);
}


// write may take fewer bytes than it was offered, so the rest is offered again: if 4 of 10 bytes
// went out, the next turn starts at the fifth. Empty data makes no call at all.
Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

// The file a chain of symbolic links at `path` ends in (`path` itself when
// it is no link); the target need not exist yet. A relative target counts
// from the link's own folder.
Result<std::string> resolveLinks(const std::string& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own bound
  std::string at = path;
  // Forty-one looks allow forty links, since the last look has to find something that is no link.
  // A loop such as a link to itself runs out of looks and ends in ELOOP.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    // A failed lstat ends the chain without an error, because a target that does not exist yet is
    // a valid answer.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // For a link st_size is the length of its target, but some file systems, /proc among them,
    // report 0; the buffer then takes the longest path instead.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    // Replaced by something that is no link since the lstat: it ends here.
    if (n < 0 && errno == EINVAL) return at;
    if (n < 0) return errnoError("readlink", at, errno);
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return errnoError("readlink", at, ENOENT);
    if (target.front() != '/') {
      // A link /a/b/l with the target ../c gives /a/b/../c, which the next lstat resolves. A bare
      // name has no folder to put in front, so its target stands as it is.
      size_t slash = at.rfind('/');
      target = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + target;
    }
    at = std::move(target);
  }
  return errnoError("resolve", path, ELOOP);
}

}  // namespace

namespace place {

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing. "." and ".." are
// kept, and the caller has to deal with them.
std::vector<std::string> PathParts(std::string_view p) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    if (end > start) out.emplace_back(p.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace place

// Works on the text alone: links, "." and ".." stay in the result, and callers clean or resolve it
// as they need. An empty path means the working folder.
Result<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return errnoError("getcwd for", path, errno);
  return path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
}

namespace {

// `path` made absolute with every link on it resolved, one component at a
// time as the kernel would; the part that does not exist yet is kept as
// written (cleaned), since it holds no link.
Result<std::string> resolveAll(const std::string& path) {
  constexpr int kMaxLinks = 40;
  ZOLVA_ASSIGN_OR_RETURN(std::string abs, AbsolutePath(path));
  std::vector<std::string> first = place::PathParts(abs);
  // A queue, because a link's target is put in front of the components still to come and is then
  // walked like the rest of the path.
  std::deque<std::string> pending(first.begin(), first.end());
  std::string at;  // resolved so far; empty for "/"
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // `at` holds no links any more, so cutting its last component gives the true parent. "/a/b"
      // becomes "/a" and "/a" becomes empty; an empty `at` has no slash, stays empty, and so the
      // root is its own parent.
      at = at.substr(0, at.rfind('/'));
      continue;
    }
    std::string next = at + "/" + part;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      // Nothing exists from this component on, so the rest is joined and cleaned as text. With
      // /p/new missing, /p/new/../x becomes /p/x. Other failures, such as a folder that may not be
      // searched, say nothing about what is there and are returned.
      if (errno != ENOENT && errno != ENOTDIR) return errnoError("lstat", next, errno);
      for (const std::string& rest : pending) next += "/" + rest;
      return gopath::Clean(next);
    }
    if (!S_ISLNK(st.st_mode)) {
      at = std::move(next);
      continue;
    }
    // Counted over the whole path, not for each component: the forty-first link is refused, which
    // also ends links that point at each other.
    if (++links > kMaxLinks) return errnoError("resolve", path, ELOOP);
    char target[PATH_MAX];
    ssize_t n = ::readlink(next.c_str(), target, sizeof target);
    if (n < 0 && errno == EINVAL) {
      // Replaced by something that is no link since the lstat; the act that
      // follows reaches it through descriptors, whatever it is by then.
      at = std::move(next);
      continue;
    }
    if (n < 0) return errnoError("readlink", next, errno);
    // readlink does not end its text with a zero byte, so the length has to come from `n`.
    std::string_view link(target, static_cast<size_t>(n));
    if (link.empty()) return errnoError("readlink", next, ENOENT);
    // An absolute target starts again at the root. A relative one goes on from `at`, which is
    // still the link's own folder because `next` was not taken over: for /a/l/d with l pointing to
    // b/c, the walk goes on from /a with b, c and d.
    if (link.front() == '/') at.clear();
    std::vector<std::string> spliced = place::PathParts(link);
    pending.insert(pending.begin(), spliced.begin(), spliced.end());
  }
  return at.empty() ? std::string("/") : at;
}

Error refusal(std::string_view verb, const std::string& path, std::string_view why) {
  // EXDEV marks a path that leaves the root. walkError and MkdirAllConfined test for the same
  // number in failures of the confined walk, so both kinds of refusal look alike to a caller that
  // asks ErrnoOf.
  return SystemError(fmt::format("refusing to {} {}: {}", verb, path, why), EXDEV);
}

constexpr char kLeaves[] = "it is a link that leaves the project";

// `forced` (when not 0) is the final mode; otherwise an existing file keeps
// its bits and a new one gets `new_mode` less the umask. `flush` waits for
// the disk before the rename. A link at `path` is written through as the
// confinement allows: the temporary file goes beside the link's target,
// which the rename replaces, both through the one open folder.
Status writeAtomic(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                   mode_t new_mode, mode_t forced, const Confinement& confinement, std::string_view tempPrefix = {},
                   bool flush = true) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(path, Step::kEntry, confinement));
  // Messages name the folder as the caller wrote it, since what as.Through returns can be a path
  // below /proc/self/fd.
  const std::string shownDir = gopath::Dir(path);
  // Handing over, the links were followed on the way already: one there
  // now the account put, and is replaced.
  const place::Final final = place::HandingOver() ? place::Final::kEntry : place::Final::kFollow;
  ZOLVA_ASSIGN_OR_RETURN(place::Place at,
                         place::Of(as.Through(path), confinement, "write", final, "create temporary file in", shownDir));
  // For a target "notes" the prefix is ".notes.tmp-", to which MakeTempAt adds six characters. The
  // file lies in the target's own folder because a rename cannot cross file systems.
  std::string prefix = tempPrefix.empty() ? "." + at.name + ".tmp-" : std::string(tempPrefix);
  Result<place::Made> made = place::MakeTempAt(at.dir.get(), prefix, "", false);
  if (!made.ok()) return place::ErrnoError("create temporary file in", shownDir, ErrnoOf(made.error()));
  const std::string tmp = (shownDir == "." ? std::string() : shownDir + "/") + made->name;
  // From here the descriptor is closed by hand. An early return before the close below would leak
  // it and leave the temporary file behind, which is why each step stores its result in `s`
  // instead.
  int fd = made->fd.release();
  struct stat st;
  mode_t mode = forced;
  // An existing file's permission bits are carried over, so a 0755 script stays 0755. Where
  // nothing can be found there, a `new_mode` of 0666 under a umask of 022 gives 0644.
  if (forced == 0 && ::fstatat(at.dir.get(), at.name.c_str(), &st, 0) == 0) {
    mode = st.st_mode & 07777;
  } else if (forced == 0) {
    // The umask can be read only by setting it, so it is set to 0 and put back at once. It has to
    // be applied by hand because fchmod, unlike open, ignores it.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = new_mode & ~mask;
  }
  // Each step runs only while `s` is ok, so the first failure is the one returned. Contents, mode
  // and sync all come before the rename: whoever opens `path` finds the old file or the finished
  // new one, not a part of it.
  Status s = fill(fd, tmp);
  if (s.ok() && ::fchmod(fd, mode) != 0) s = errnoError("chmod", tmp, errno);
  if (s.ok()) s = place::HandOverMade(fd, tmp);
  if (s.ok() && flush && ::fsync(fd) != 0) s = errnoError("sync", tmp, errno);
  // The close runs whatever happened before, but its own error counts only if nothing failed
  // earlier.
  if (::close(fd) != 0 && s.ok()) s = errnoError("close", tmp, errno);
  if (s.ok() && ::renameat(at.dir.get(), made->name.c_str(), at.dir.get(), at.name.c_str()) != 0)
    s = errnoError("rename to", path, errno);
  // Up to the rename the file at `path` has not been touched, so taking the temporary name away is
  // all the undo there is.
  if (!s.ok()) ::unlinkat(at.dir.get(), made->name.c_str(), 0);
  return s;
}

// pwrite neither uses nor moves the descriptor's own offset. That matters to RewriteInPlace, which
// has read the file to its end by the time this writes at offset 0; `at` is therefore advanced by
// hand after a short write.
Status writeAllAt(int fd, std::string_view data, off_t at, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return OkStatus();
}

Status cutTo(int fd, size_t size, const std::string& path) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errnoError("truncate", path, errno);
  return OkStatus();
}

Status syncOpen(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return errnoError("sync", path, errno);
  return OkStatus();
}

// Writes `old` over whatever a failed change left, to its length, and
// waits for the disk, so that the restore is durable too.
Status putBack(int fd, std::string_view old, const std::string& path) {
  // Writing comes before cutting, and an empty `old` writes nothing and just cuts the file to
  // length 0. The first step that fails ends the restore, and its error is what the caller
  // reports.
  ZOLVA_RETURN_IF_ERROR(writeAllAt(fd, old, 0, path));
  ZOLVA_RETURN_IF_ERROR(cutTo(fd, old.size(), path));
  return syncOpen(fd, path);
}

// Opens `path` for reading without blocking and without taking a
// terminal, its links followed as the confinement allows: the user's own
// by the kernel, a project's beneath a descriptor of its root. A link at
// the path itself is refused where the confinement says so.
Result<UniqueFd> openForRead(const std::string& path, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(path, Step::kRead, confinement));
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const bool follow = confinement.followsFinalLink();
  UniqueFd fd;
  if (!confinement.confined()) {
    fd = UniqueFd(::open(as.Through(path).c_str(), flags | (follow ? 0 : O_NOFOLLOW)));
    if (fd.valid() && !as.Confirms(fd.get()))
      return SystemError(fmt::format("refusing to read {}: it was replaced while it was opened", path), EAGAIN);
  } else {
    // O_NOFOLLOW is right here even when links are allowed: the place handed to this function has
    // its final link resolved already, so a link found now was put there since, and OpenAt
    // resolves the path afresh.
    ZOLVA_ASSIGN_OR_RETURN(fd, place::OpenAt(path, confinement, "read", place::Final::kFollow, "open", path,
                                             [&](int dir, const char* name) { return ::openat(dir, name, flags | O_NOFOLLOW); }));
  }
  if (fd.valid()) return fd;
  int err = errno;
  // With links not followed, ELOOP comes from O_NOFOLLOW meeting a link, and gets a plainer
  // message. With links followed it means too long a chain and is reported like other errors.
  if (err == ELOOP && !follow) return SystemError(fmt::format("refusing to read {}: it is a symbolic link", path), ELOOP);
  return errnoError("open", path, err);
}

// openForRead, then a look at what the descriptor holds: `want` is
// S_IFREG or S_IFDIR.
Result<UniqueFd> openChecked(const std::string& path, mode_t want, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, openForRead(path, confinement));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errnoError("stat", path, errno);
  // The kind is read from the open descriptor, not from the path, so the thing checked is the
  // thing later read. A pipe where a folder is wanted gives ENOTDIR; where a regular file is
  // wanted it gives 0.
  if ((st.st_mode & S_IFMT) != want) {
    // A folder where a file is wanted, and the reverse, keep the system's
    // own error numbers; other kinds have none.
    int err = S_ISDIR(st.st_mode) ? EISDIR : want == S_IFDIR ? ENOTDIR : 0;
    return SystemError(fmt::format("refusing to read {}: it is {}, not {}", path, KindOf(st.st_mode), KindOf(want)), err);
  }
  // What was checked is a regular file or a folder, for which O_NONBLOCK
  // means nothing: its reads wait for their data as usual, and the flag can
  // stay (two calls a file saved where trees are copied).
  return fd;
}

// Reads the open file to its end.
Result<std::string> readWhole(int fd, const std::string& path) {
  std::string out;
  struct stat st {};
  // The size only saves growing the string. The loop below still reads to the end, since a file
  // can grow after this look, and a pipe or a /proc file has no useful size.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A descriptor opened for reading waits for its data again.
Status blocking(int fd, const std::string& path) {
  // The flags are read first and written back less one bit, so the others stay as they were.
  // Without this step a pipe whose writer is slow would fail its read with EAGAIN, which readWhole
  // reports as an error.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return errnoError("fcntl", path, errno);
  return OkStatus();
}

}  // namespace

namespace place {

Error ErrnoError(std::string_view what, const std::string& path, int err) {
  // An empty `what` asks for the system's text alone, without the path; the error number is kept
  // either way.
  if (what.empty()) return SystemError(std::strerror(err), err);
  return errnoError(what, path, err);
}

Error LeavesTheProject(std::string_view verb, const std::string& path) { return refusal(verb, path, kLeaves); }

Result<ActingAs> ActingFor(const std::string& path, Step step, const Confinement& confinement) {
  return confinement.confined() ? ActingAs::For(path, step) : ActingAs::ForHeld(path, step);
}


namespace {

// A path's folder and last component as written ("." for no folder).
std::pair<std::string, std::string> split(const std::string& path) {
  // Trailing slashes go first: "a/b/" gives "a" and "b", "/a" gives "/" and "a", "x" gives "." and
  // "x". "/" itself gives an empty name, which ofUserOwn refuses.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {".", p};
  return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

// The user's own path: the kernel resolves its folder, and a link at its
// end is followed (with kFollow) wherever it leads.
Result<Place> ofUserOwn(const std::string& path, std::string_view verb, Final final, std::string_view what,
                        const std::string& shown) {
  constexpr int kMaxLinks = 40;
  std::string at = path;
  // Each turn opens the folder of `at` and looks at the name in it; a link there becomes the next
  // `at`. For /h/l pointing to d/f the second turn opens /h/d and returns it with the name f, so
  // the caller acts in the target's folder, not in the link's.
  for (int links = 0;; ++links) {
    auto [folder, name] = split(at);
    if (name.empty() || name == "." || name == ".." || name == "/")
      return SystemError(fmt::format("refusing to {} {}", verb, path), EINVAL);
    // An O_PATH descriptor needs no right to read the folder, and is enough as the starting point
    // of the calls that take a folder and a name.
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return ErrnoError(what, shown, errno);
    Place p{std::move(dir), std::move(name)};
    if (final == Final::kEntry) return p;
    struct stat st;
    // A name that cannot be looked up is returned as a place too: it may be the file the caller is
    // about to create.
    if (::fstatat(p.dir.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (links >= kMaxLinks) return ErrnoError(what, shown, ELOOP);
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(p.dir.get(), p.name.c_str(), target, sizeof target);
    // EINVAL means the name stopped being a link after the look above, so the place stands as
    // found.
    if (n < 0) return errno == EINVAL ? Result<Place>(std::move(p)) : Result<Place>(ErrnoError(what, shown, errno));
    if (n == 0) return ErrnoError(what, shown, ENOENT);
    std::string link(target, static_cast<size_t>(n));
    // The root is written as an empty string here, so that a target x beside a link in "/" becomes
    // "/x" and not "//x".
    at = link.front() == '/' ? link : (folder == "/" ? "" : folder) + "/" + link;
  }
}

}  // namespace

// Compares cleaned text and looks at no links; those are left to the walk beneath the root's
// descriptor. With the root /p, the path /p/a/../b gives "b" and /p/../x is refused. The root
// itself gives ".", which Of refuses and FolderOf accepts.
Result<std::string> BelowRoot(const std::string& path, const Confinement& confinement, std::string_view verb) {
  ZOLVA_ASSIGN_OR_RETURN(std::string root, AbsolutePath(confinement.root()));
  ZOLVA_ASSIGN_OR_RETURN(std::string abs, AbsolutePath(path));
  root = gopath::Clean(root);
  abs = gopath::Clean(abs);
  if (!WithinDirectory(abs, root)) return refusal(verb, path, "it lies outside the project");
  return RelativeBelow(root, abs);
}

namespace {

// A failure of the walk beneath the root, named: a link that leads out is
// the refusal.
Error walkError(const Error& err, const std::string& path, std::string_view verb, std::string_view what,
                const std::string& shown) {
  int e = ErrnoOf(err);
  if (e == EXDEV) return refusal(verb, path, kLeaves);
  // An error without a number becomes EIO, since the system's text for 0 would speak of success.
  return ErrnoError(what, shown, e == 0 ? EIO : e);
}

}  // namespace

Result<Place> Of(const std::string& path, const Confinement& confinement, std::string_view verb, Final final,
                 std::string_view what, const std::string& shown) {
  // Where the confinement does not follow a final link, the link itself is the entry. An opener
  // with O_NOFOLLOW then fails on it, and a rename replaces it.
  if (!confinement.followsFinalLink()) final = Final::kEntry;
  if (!confinement.confined()) return ofUserOwn(path, verb, final, what, shown);
  ZOLVA_ASSIGN_OR_RETURN(std::string rel, BelowRoot(path, confinement, verb));
  if (rel == ".") return SystemError(fmt::format("refusing to {} {}: it is the project itself", verb, path), EINVAL);
  Result<ConfinedDir> root = ConfinedDir::OpenFollowingInnerLinks(confinement.root());
  if (!root.ok()) return ErrnoError(what, shown, ErrnoOf(root.error()));
  Result<ConfinedDir::Entry> e = root->Locate(rel, final == Final::kFollow);
  if (!e.ok()) return walkError(e.error(), path, verb, what, shown);
  return Place{std::move(e->dir), std::move(e->name)};
}

Result<UniqueFd> OpenAt(const std::string& path, const Confinement& confinement, std::string_view verb, Final final,
                        std::string_view what, const std::string& shown,
                        const std::function<int(int dirfd, const char* name)>& open) {
  const bool follow = final == Final::kFollow && confinement.followsFinalLink();
  // Of returns a place whose final link is resolved, so ELOOP from an opener that uses O_NOFOLLOW
  // means a link appeared in between. The path is then resolved again, for nine attempts in all. A
  // failed open still comes back as an ok Result holding an invalid descriptor: the caller must
  // test valid() and read errno, which `open` has to leave set.
  for (int tries = 0;; ++tries) {
    ZOLVA_ASSIGN_OR_RETURN(Place at, Of(path, confinement, verb, final, what, shown));
    int fd = open(at.dir.get(), at.name.c_str());
    if (fd >= 0 || errno != ELOOP || !follow || tries == 8) return UniqueFd(fd);
  }
}

Result<UniqueFd> FolderOf(const std::string& path, const Confinement& confinement, std::string_view verb,
                          std::string_view what, const std::string& shown) {
  if (!confinement.confined()) {
    UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return ErrnoError(what, shown, errno);
    return fd;
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string rel, BelowRoot(path, confinement, verb));
  Result<ConfinedDir> root = ConfinedDir::OpenFollowingInnerLinks(confinement.root());
  if (!root.ok()) return ErrnoError(what, shown, ErrnoOf(root.error()));
  Result<UniqueFd> fd = root->OpenDir(rel);
  if (!fd.ok()) return walkError(fd.error(), path, verb, what, shown);
  return std::move(*fd);
}

Result<Made> MakeTempAt(int dirfd, std::string_view prefix, std::string_view suffix, bool folder) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A name already taken leads to another try with new random bytes; any other failure ends the
  // search at once, as a new name would not help.
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return SystemError("getrandom", errno);
    std::string name(prefix);
    // The last element of kLetters is the terminating zero, hence the minus one: 62 characters
    // remain. A random byte of 65 gives 65 % 62 = 3, the letter D.
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    name += suffix;
    if (folder) {
      // A folder comes back with an invalid descriptor, just its name; a caller that needs it open
      // has to open it.
      if (::mkdirat(dirfd, name.c_str(), 0700) == 0) return Made{UniqueFd(), std::move(name)};
    } else {
      // O_EXCL makes the open fail if the name exists in any form, a link included, so the file
      // returned is one made here. Mode 0600 keeps it to its owner until writeAtomic sets the
      // final mode.
      int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) return Made{UniqueFd(fd), std::move(name)};
    }
    if (errno != EEXIST) return SystemError(std::strerror(errno), errno);
  }
  return SystemError(std::strerror(EEXIST), EEXIST);
}

}  // namespace place

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor and go on holding
  // its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    openedAs_ = other.openedAs_;
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Passes the duty to close to the caller; the destructor then finds -1 and does nothing.
int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Error SystemError(std::string text, int err) { return Error(std::make_shared<SysError>(std::move(text), err)); }

// 0 means there is no number to go by: the error is of another type, or it was made with 0, as
// some refusals over the kind of a file are.
int ErrnoOf(const Error& err) {
  const SysError* e = err.As<SysError>();
  return e ? e->err() : 0;
}

std::string KindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a named pipe";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "an irregular file";
  }
}

Result<UniqueFd> OpenRegular(const std::string& path, const Confinement& confinement) {
  return openChecked(path, S_IFREG, confinement);
}

Result<UniqueFd> OpenDirectory(const std::string& path, const Confinement& confinement) {
  return openChecked(path, S_IFDIR, confinement);
}

// Makes no check of the kind and leaves O_NONBLOCK set, so reading an empty pipe through the
// result can give EAGAIN.
Result<UniqueFd> OpenAnyForRead(const std::string& path, const Confinement& confinement) {
  return openForRead(path, confinement);
}

Result<UniqueFd> OpenTerminal() {
  UniqueFd fd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return errnoError("open", "/dev/tty", errno);
  return fd;
}

Result<UniqueFd> OpenChildDir(const UniqueFd& dir, const std::string& name) {
  // Just one plain component is accepted. A slash or ".." would let openat reach a folder that is
  // not a child of `dir`, and "." is `dir` itself.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return SystemError(fmt::format("refusing to open {}", name), EINVAL);
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(dir.openedAs()));
  UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errnoError("open", name, errno);
  return fd;
}

Result<std::string> ReadBoundedFrom(int fd, const std::string& path, size_t cap) {
  // One byte more than the cap is asked for, to tell a full file from one too large: with a cap of
  // 10, a file of 10 bytes passes, and an eleventh byte means refusal. SIZE_MAX is left alone
  // because adding 1 would wrap it to 0.
  Result<std::string> read = ReadUpTo(fd, cap == SIZE_MAX ? cap : cap + 1);
  if (!read.ok()) return Wrapf(read.error(), "read {}", path);
  if (read->size() > cap) {
    return SystemError(fmt::format("refusing to read {}: larger than {} bytes", path, cap), EFBIG);
  }
  return read;
}

Result<std::string> ReadBounded(const std::string& path, size_t cap, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, OpenRegular(path, confinement));
  return ReadBoundedFrom(fd.get(), path, cap);
}

// Takes other kinds than regular files too, such as a pipe, and so has to make the descriptor wait
// for data before reading. ReadBounded needs no such step, since it opens regular files only.
Result<std::string> ReadFile(const std::string& path, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, openForRead(path, confinement));
  ZOLVA_RETURN_IF_ERROR(blocking(fd.get(), path));
  return readWhole(fd.get(), path);
}

Result<FileView> FileView::Open(const std::string& path, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, openForRead(path, confinement));
  ZOLVA_RETURN_IF_ERROR(blocking(fd.get(), path));
  struct stat st {};
  // mmap refuses a length of 0, and files under /proc report that size while holding text, so
  // these and the kinds that are not regular files are read into a string.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ZOLVA_ASSIGN_OR_RETURN(std::string read, readWhole(fd.get(), path));
    return FileView(std::move(read));
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // The mapping keeps the file's pages reachable by itself, so `fd` may be closed on return. If
  // mapping fails nothing has been read yet, and the fallback starts at the beginning.
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (at == MAP_FAILED) {
    ZOLVA_ASSIGN_OR_RETURN(std::string read, readWhole(fd.get(), path));
    return FileView(std::move(read));
  }
  FileView v;
  v.mapped_ = at;
  v.mapped_size_ = size;
  v.view_ = std::string_view(static_cast<const char*>(at), size);
  return v;
}

FileView::FileView(FileView&& other) noexcept { *this = std::move(other); }

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this == &other) return *this;
  release();
  const bool owned = other.mapped_ == nullptr;
  owned_ = std::move(other.owned_);
  mapped_ = other.mapped_;
  mapped_size_ = other.mapped_size_;
  // A short string keeps its bytes inside the object, so after the move a view copied from `other`
  // could point into `other`; it is made anew over owned_. A mapping stays at its address, and its
  // view can be copied.
  view_ = owned ? std::string_view(owned_) : other.view_;
  // Clearing the pointer leaves a single owner; otherwise both destructors would unmap the same
  // pages.
  other.mapped_ = nullptr;
  other.mapped_size_ = 0;
  other.owned_.clear();
  other.view_ = other.owned_;
  return *this;
}

FileView::~FileView() { release(); }

// Drops the mapping and the view but leaves owned_ as it is. A second call finds a null pointer
// and unmaps nothing.
void FileView::release() {
  if (mapped_ != nullptr) ::munmap(mapped_, mapped_size_);
  mapped_ = nullptr;
  mapped_size_ = 0;
  view_ = {};
}

Confinement Confinement::OfNamed(const std::string& path) {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return UserOwn();
  const char* home = std::getenv("HOME");
  char realHome[PATH_MAX];
  // getcwd returns a path without links, so HOME has to be resolved before the two can be
  // compared. With HOME=/home/u linking to /data/u, and /data/u as the working folder, they match,
  // and the home folder is not treated as a project.
  if (home && *home && ::realpath(home, realHome) != nullptr && std::string_view(realHome) == cwd) return UserOwn();
  Result<std::string> abs = AbsolutePath(path);
  // Decided by the text of the path: a link inside the working folder counts as inside wherever it
  // points, and WorkingFolder's rules then govern it.
  if (abs.ok() && WithinDirectory(*abs, cwd)) return WorkingFolder();
  return UserOwn();
}

Result<std::string> ResolveConfined(const std::string& path, const Confinement& confinement, std::string_view verb) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::For(path, Step::kRead));
  if (!confinement.confined()) return resolveLinks(path);
  ZOLVA_ASSIGN_OR_RETURN(std::string root, AbsolutePath(confinement.root()));
  ZOLVA_ASSIGN_OR_RETURN(std::string abs, AbsolutePath(path));
  if (!WithinDirectory(abs, root)) return refusal(verb, path, "it lies outside the project");
  char real[PATH_MAX];
  if (::realpath(root.c_str(), real) == nullptr) return errnoError("resolve", confinement.root(), errno);
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, resolveAll(abs));
  // The first check compares paths as written; this one compares them with links resolved, which
  // needs the resolved root. If the root /w links to /data/w, then /w/a resolves to /data/w/a,
  // which lies within /data/w but not within /w.
  if (!WithinDirectory(resolved, real)) return refusal(verb, path, kLeaves);
  return resolved;
}

Status WriteAll(int fd, std::string_view data, const std::string& path) { return writeAll(fd, data, path); }

namespace {

// The folders `through` names below the folder `held` (ActingAs::Through),
// made one at a time beneath descriptors, none reached through a link, and
// each handed over as it is made.
Status mkdirAllHandedOver(int held, const std::string& through, mode_t mode, const std::string& shown) {
  const std::string top = fmt::format("/proc/self/fd/{}", held);
  // `through` has to begin with `top`: /proc/self/fd/7/a/b leaves "a/b", the 1 skipping the slash.
  // When it is just `top`, nothing is left and no folder is made.
  const std::string rest = through.size() > top.size() ? through.substr(top.size() + 1) : std::string();
  // A duplicate, because `at` closes what it holds when it moves down a level, and `held` belongs
  // to the caller.
  UniqueFd at(::fcntl(held, F_DUPFD_CLOEXEC, 0));
  if (!at.valid()) return errnoError("creating", shown, errno);
  for (const std::string& part : place::PathParts(rest)) {
    // An existing name is no failure yet. The open below decides: a folder is entered, while a
    // file or a link fails it.
    const bool made = ::mkdirat(at.get(), part.c_str(), mode) == 0;
    if (!made && errno != EEXIST) return errnoError("creating", shown, errno);
    UniqueFd next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return errnoError("creating", shown, errno);
    if (made) ZOLVA_RETURN_IF_ERROR(place::HandOverMade(next.get(), shown));
    at = std::move(next);
  }
  return OkStatus();
}

}  // namespace

Status MkdirAllConfined(const std::string& dir, mode_t mode, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(dir, Step::kInside, confinement));
  // Tested before the confinement, so handing over takes this way for confined and unconfined
  // paths alike.
  if (place::HandingOver()) return mkdirAllHandedOver(place::HandOverFolder(), as.Through(dir), mode, dir);
  if (!confinement.confined()) return MkdirAll(as.Through(dir), mode);
  ZOLVA_ASSIGN_OR_RETURN(std::string rel, place::BelowRoot(dir, confinement, "write"));
  Result<ConfinedDir> root = ConfinedDir::OpenFollowingInnerLinks(confinement.root());
  if (!root.ok()) return root.error();
  Status made = root->MkdirAll(rel, mode);
  if (made.ok()) return made;
  int err = ErrnoOf(made.error());
  if (err == EXDEV) return refusal("write", dir, kLeaves);
  return SystemError(fmt::format("creating {}: {}", dir, std::strerror(err == 0 ? EIO : err)), err);
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode, const Confinement& confinement) {
  return WriteFileAtomicWith(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, new_mode, confinement);
}

Status WriteFileAtomicPrefixed(const std::string& path, std::string_view data, std::string_view tempPrefix,
                               mode_t new_mode, const Confinement& confinement) {
  return writeAtomic(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, new_mode, 0, confinement,
      tempPrefix);
}

Status WriteFileAtomicWith(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                           mode_t new_mode, const Confinement& confinement) {
  return writeAtomic(path, fill, new_mode, 0, confinement);
}

Status WriteFileAtomicWithMode(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                               mode_t mode, const Confinement& confinement) {
  // The mode is passed as the forced one too, so neither an existing file's bits nor the umask has
  // a say. WriteFileAtomicWith passes 0 there and keeps the bits.
  return writeAtomic(path, fill, mode, mode, confinement);
}

Status WriteFileAtomicOwnerOnly(const std::string& path, std::string_view data, const Confinement& confinement) {
  return writeAtomic(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, 0600, 0600, confinement);
}

Status WriteScratchFileOwnerOnly(const std::string& path, std::string_view data, const Confinement& confinement) {
  // Without the sync, other processes still see the old or the new file whole, but a system crash
  // soon after may lose the new contents.
  return writeAtomic(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, 0600, 0600, confinement, {},
      false);
}

// `old` must be the file's whole present contents, as the undo knows nothing else. Growing from 10
// bytes to 15 writes offsets 10 to 14, then 0 to 9. Shrinking from 10 to 6 rewrites offset 9, then
// writes 0 to 5, then cuts to 6. `fd` must not be in append mode, where Linux makes pwrite ignore
// its offset.
InPlaceWrite ReplaceInPlace(int fd, std::string_view old, std::string_view data, const std::string& path) {
  // The farthest offset first: the new bytes past the old end, or the old
  // last byte once more. A file-size limit or a full disk fails it while
  // every old byte stands, and once it is written every offset the change
  // or its undo writes is.
  const Status reached = data.size() > old.size() ? writeAllAt(fd, data.substr(old.size()), old.size(), path)
                         : old.empty()             ? OkStatus()
                                                   : writeAllAt(fd, old.substr(old.size() - 1), old.size() - 1, path);
  // So far no old byte has changed its value, so cutting off a partly written tail restores the
  // file without rewriting it.
  if (!reached.ok()) return {reached, cutTo(fd, old.size(), path)};
  Status written = writeAllAt(fd, data.substr(0, std::min(old.size(), data.size())), 0, path);
  if (written.ok() && data.size() < old.size()) written = cutTo(fd, data.size(), path);
  if (written.ok()) written = syncOpen(fd, path);
  if (written.ok()) return {};
  return {written, putBack(fd, old, path)};
}

// Writes into the existing file instead of renaming a new one over it, so its owner, mode and hard
// links stay. The price is that a reader can see the change half done.
Status RewriteInPlace(const std::string& path, std::string_view data, mode_t new_mode, size_t cap,
                      const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(path, Step::kRead, confinement));
  // The last component holds no link; one planted since is not followed.
  const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
  bool created = false;
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, place::OpenAt(as.Through(path), confinement, "write", place::Final::kFollow, "open", path,
                                                    [&](int dir, const char* name) {
                                                      // Creation is tried only after ENOENT, and with
                                                      // O_EXCL, so `created` is true just when this call
                                                      // made the file; only then is it handed over. If
                                                      // another process makes it in between, the second
                                                      // open fails with EEXIST.
                                                      int opened = ::openat(dir, name, flags);
                                                      if (opened >= 0 || errno != ENOENT) return opened;
                                                      opened = ::openat(dir, name, flags | O_CREAT | O_EXCL, new_mode);
                                                      created = opened >= 0;
                                                      return opened;
                                                    }));
  if (!fd.valid()) return errnoError("open", path, errno);
  if (created) ZOLVA_RETURN_IF_ERROR(place::HandOverMade(fd.get(), path));
  if (!as.Confirms(fd.get()))
    return SystemError(fmt::format("refusing to write {}: it was replaced while it was opened", path), EAGAIN);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errnoError("stat", path, errno);
  // Comes before O_NONBLOCK is taken off, so that a pipe or device is refused instead of waited
  // for.
  if (!S_ISREG(st.st_mode)) return SystemError(fmt::format("refusing to write {}: it is {}", path, KindOf(st.st_mode)), 0);
  ZOLVA_RETURN_IF_ERROR(blocking(fd.get(), path));
  // The old contents stay in memory for the undo, and `cap` bounds that. A larger file is refused
  // before a byte of it changes.
  Result<std::string> old = ReadBoundedFrom(fd.get(), path, cap);
  if (!old.ok()) {
    if (ErrnoOf(old.error()) == EFBIG) {
      return SystemError(fmt::format("refusing to replace {}: larger than {} bytes", path, cap), EFBIG);
    }
    return old.error();
  }
  const InPlaceWrite w = ReplaceInPlace(fd.get(), *old, data, path);
  if (!w.written.ok()) {
    const Error& failed = w.written.error();
    if (w.restored.ok()) return WrapText(failed, fmt::format("{} (the previous contents were restored)", failed.Message()));
    return WrapText(failed, fmt::format("{} (could not restore the previous contents either: {})", failed.Message(),
                                        w.restored.error().Message()));
  }
  // The bytes are written and on the disk: a failed close has nothing to put back.
  if (::close(fd.release()) != 0) return errnoError("close", path, errno);
  return OkStatus();
}

// The lock is on the folder, because an atomic write puts a new file under the name and a lock on
// the old file would no longer guard it. It lasts while the returned descriptor, or a duplicate,
// is open, and binds only those who also call flock on the folder.
Result<UniqueFd> LockFolder(const std::string& dir, const std::string& file, FolderLock how,
                            std::chrono::milliseconds wait, const Confinement& confinement) {
  const char* to = how == FolderLock::kShared ? "read" : "change";
  Result<UniqueFd> fd = OpenDirectory(dir, confinement);
  if (!fd.ok()) return WrapText(fd.error(), fmt::format("locking {} to {} {}: {}", dir, to, file, fd.error().Message()));
  // flock has no time limit of its own, so it is asked not to wait, and the loop below does the
  // waiting.
  const int op = (how == FolderLock::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto until = std::chrono::steady_clock::now() + wait;
  // Short pauses: the holder is mostly another process's change of a few
  // milliseconds.
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd->get(), op) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return SystemError(fmt::format("locking {} to {} {}: {}", dir, to, file, std::strerror(errno)), errno);
    // Looked at after a failed try, so even a wait of 0 makes one attempt. The pauses run 1, 2, 4,
    // 8 and then 10 ms, and the last may end a little past the limit.
    if (std::chrono::steady_clock::now() >= until)
      return SystemError(fmt::format("unable to {} {}: its folder {} is locked by another process (waited {})", to,
                                     file, dir, FormatDuration(wait)),
                         ETIMEDOUT);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  return fd;
}

// Compares whole components of the cleaned text, so /a/bc is not within /a/b, while a directory is
// within itself. Links are not looked at; callers that care about them resolve first.
bool WithinDirectory(std::string_view path, std::string_view directory) {
  std::string p = gopath::Clean(path), d = gopath::Clean(directory);
  // A relative path cannot be taken relative to an absolute directory, nor
  // the other way round.
  if ((p.front() == '/') != (d.front() == '/')) return false;
  auto parts = [](const std::string& s) {
    std::vector<std::string_view> out;
    std::string_view rest = s;
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (!part.empty() && part != ".") out.push_back(part);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return out;
  };
  std::vector<std::string_view> ps = parts(p), ds = parts(d);
  size_t common = 0;
  while (common < ps.size() && common < ds.size() && ps[common] == ds[common]) ++common;
  if (common < ds.size()) return false;  // the relative path would climb out first
  // Reached when every component of the directory matched. For the directory "." there are none,
  // so "x" passes while the leading ".." of "../x" puts it outside.
  return common == ps.size() || !ps[common].starts_with("..");
}

// lstat looks at the name itself, so a link whose target is missing still exists. Any failure
// gives false, including a folder on the way that may not be searched.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace zolva::files
