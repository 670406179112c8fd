#include "base/confined_dir.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "base/file_place.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/subprocess.h"

namespace zolva::files {

namespace {

Error sysError(std::string_view what, std::string_view rel, int err) {
  return SystemError(fmt::format("{} {}: {}", what, rel, std::strerror(err)), err);
}


// The components of a path a walk splices in: "" and "." dropped, ".."
// kept (the walk steps back along the folders it opened).
std::vector<std::string> spliceParts(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

std::atomic<bool> forceUserspace{false};

// What an open with `flags` does, for a refusal's words.
std::string_view verbOf(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0 ? "write" : "read";
}

// openat2 resolves the whole path in the kernel, beneath the root: without
// links at all, or with links that stay beneath it (an absolute link, one
// that climbs out and magic /proc links are refused, EXDEV). -1 with errno
// ENOSYS where the kernel (or a seccomp filter) lacks it; EAGAIN, which a
// rename elsewhere during the lookup can cause, is tried again a few times.
int openat2Dir(int dirfd, const std::string& rel, bool links) {
#ifdef SYS_openat2
  if (forceUserspace && links) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links ? 0 : RESOLVE_NO_SYMLINKS);
  int fd = -1;
  for (int tries = 0; tries < 4; ++tries) {
    fd = static_cast<int>(::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof(how)));
    if (fd >= 0 || errno != EAGAIN) break;
  }
  return fd;
#else
  errno = ENOSYS;
  return -1;
#endif
}

void closeAll(std::vector<int>& fds) {
  int saved = errno;
  for (int fd : fds) ::close(fd);
  fds.clear();
  errno = saved;
}

// `target`, an absolute link's text, below `realRoot`: the rest of it, "."
// for the root itself; empty when it names a place outside.
std::optional<std::string> belowRoot(std::string_view target, const std::string& realRoot) {
  std::string t;
  for (char c : target) {
    if (c == '/' && !t.empty() && t.back() == '/') continue;
    t += c;
  }
  if (realRoot.empty()) return std::nullopt;
  if (realRoot == "/") return t.size() == 1 ? std::string(".") : t.substr(1);
  if (t == realRoot) return std::string(".");
  if (t.size() > realRoot.size() && t.compare(0, realRoot.size(), realRoot) == 0 && t[realRoot.size()] == '/')
    return t.substr(realRoot.size() + 1);
  return std::nullopt;
}

// The walk openat2 does, one component at a time beneath `rootfd`: each
// folder is opened below the last without following; where links are
// followed, a link's target is spliced into the components left (a
// relative one counts from its own folder, an absolute one only when it
// names a place inside the root, `realRoot`), and ".." steps back along
// the opened folders, never above the root (EXDEV). With `mkdirMode` a
// missing folder is made. -1 with errno set on failure.
int walkBeneath(int rootfd, const std::vector<std::string>& parts, bool followLinks,
                const std::function<const std::string&()>& realRoot, const mode_t* mkdirMode) {
  constexpr int kMaxLinks = 40;
  std::deque<std::string> pending(parts.begin(), parts.end());
  std::vector<int> fds{::dup(rootfd)};
  if (fds.back() < 0) return -1;
  auto fail = [&](int err) {
    closeAll(fds);
    errno = err;
    return -1;
  };
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (fds.size() == 1) return fail(EXDEV);
      ::close(fds.back());
      fds.pop_back();
      continue;
    }
    int next = ::openat(fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && mkdirMode) {
      if (::mkdirat(fds.back(), part.c_str(), *mkdirMode) != 0 && errno != EEXIST) return fail(errno);
      next = ::openat(fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next >= 0) {
      fds.push_back(next);
      continue;
    }
    int openErr = errno;
    if (openErr != ELOOP && openErr != ENOTDIR) return fail(openErr);
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(fds.back(), part.c_str(), target, sizeof(target));
    if (n < 0 && errno == EINVAL) {
      // No link: a file in the way, or a folder or link renamed in since
      // the open, which a second look tells apart; the component is then
      // tried again.
      struct stat st;
      if (++links > kMaxLinks || ::fstatat(fds.back(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
        return fail(openErr);
      pending.push_front(std::move(part));
      continue;
    }
    if (n < 0) return fail(openErr);
    if (!followLinks || ++links > kMaxLinks) return fail(ELOOP);
    if (n == 0) return fail(ENOENT);
    std::string link(target, static_cast<size_t>(n));
    if (link.front() == '/') {
      std::optional<std::string> below = belowRoot(link, realRoot());
      if (!below) return fail(EXDEV);
      while (fds.size() > 1) {
        ::close(fds.back());
        fds.pop_back();
      }
      link = std::move(*below);
    }
    std::vector<std::string> spliced = spliceParts(link);
    pending.insert(pending.begin(), spliced.begin(), spliced.end());
  }
  int out = fds.back();
  fds.pop_back();
  closeAll(fds);
  return out;
}

// Every link followed wherever it leads, as the kernel does; with
// `mkdirMode` missing folders are made on the way.
int walkFollowingAll(int rootfd, const std::vector<std::string>& parts, const mode_t* mkdirMode) {
  std::string joined = ".";
  for (const std::string& p : parts) joined += "/" + p;
  int fd = ::openat(rootfd, joined.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT || !mkdirMode) return fd;
  int cur = ::dup(rootfd);
  for (const std::string& part : parts) {
    if (cur < 0) return -1;
    int next = ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(cur, part.c_str(), *mkdirMode) != 0 && errno != EEXIST) next = -1;
      else next = ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    int saved = errno;
    ::close(cur);
    errno = saved;
    cur = next;
  }
  return cur;
}

// The text of a walk's result for the kernel: the components joined.
std::string joinParts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : "/") + p;
  return joined;
}

}  // namespace

Result<std::vector<std::string>> RelativeComponents(std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return SystemError(fmt::format("path {} is not relative", rel), EINVAL);
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part == "..") return SystemError(fmt::format("path {} leaves its directory", rel), EINVAL);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

struct ConfinedDir::Parent {
  int fd = -1;
  std::string name;
  ~Parent() {
    if (fd >= 0) ::close(fd);
  }
  Parent() = default;
  Parent(Parent&& o) noexcept : fd(o.fd), name(std::move(o.name)) { o.fd = -1; }
};

Result<ConfinedDir> ConfinedDir::open(const std::string& root, Walk walk) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::For(root, Step::kInside));
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return sysError("open", root, errno);
  return ConfinedDir(std::move(fd), root, walk);
}

Result<ConfinedDir> ConfinedDir::Beneath(const UniqueFd& dir, std::string shown) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(dir.openedAs()));
  UniqueFd fd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return sysError("open", shown, errno);
  ConfinedDir d(std::move(fd), shown, Walk::kInnerLinks);
  d.shown_ = std::move(shown);
  return d;
}

std::string ConfinedDir::shown(std::string_view rel) const {
  if (shown_.empty()) return std::string(rel);
  if (rel.empty() || rel == ".") return shown_;
  return gopath::Clean(shown_ + "/" + std::string(rel));
}

Error ConfinedDir::failed(std::string_view what, std::string_view rel, int err) const {
  return sysError(what, shown(rel), err);
}

Error ConfinedDir::walkFailed(std::string_view what, std::string_view verb, std::string_view rel, int err) const {
  // A folder on the way that was missing may have been one exchanged for a
  // link that leaves: the walk looks once more, and a link out it meets
  // then is the refusal, as if the link had been there first.
  if (err == ENOENT && walk_ == Walk::kInnerLinks) {
    Result<std::vector<std::string>> parts = RelativeComponents(rel);
    if (parts.ok() && !parts->empty()) {
      parts->pop_back();
      int fd = openDir(*parts);
      if (fd >= 0) ::close(fd);
      else if (errno == EXDEV) err = EXDEV;
    }
  }
  if (err == EXDEV) return place::LeavesTheProject(verb, shown(rel));
  return failed(what, rel, err);
}

Result<ConfinedDir> ConfinedDir::Open(const std::string& root) { return open(root, Walk::kNoLinks); }

Result<ConfinedDir> ConfinedDir::OpenFollowingInnerLinks(const std::string& root) {
  return open(root, Walk::kInnerLinks);
}

Result<ConfinedDir> ConfinedDir::OpenFollowingAllLinks(const std::string& root) { return open(root, Walk::kAllLinks); }

ConfinedDir::ConfinedDir(ConfinedDir&& other) noexcept
    : fd_(std::move(other.fd_)), root_(std::move(other.root_)), shown_(std::move(other.shown_)), walk_(other.walk_) {}

const std::string& ConfinedDir::realRoot() const {
  if (!realRoot_.empty()) return realRoot_;
  char buf[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  ssize_t n = ::readlink(self.c_str(), buf, sizeof(buf) - 1);
  if (n > 0 && buf[0] == '/') {
    realRoot_.assign(buf, static_cast<size_t>(n));
  } else if (::realpath(root_.c_str(), buf) != nullptr) {
    realRoot_ = buf;
  }
  return realRoot_;
}

int ConfinedDir::openDir(const std::vector<std::string>& parts, const mode_t* mkdirMode) const {
  if (walk_ == Walk::kAllLinks) return walkFollowingAll(fd_.get(), parts, mkdirMode);
  if (parts.empty()) return ::dup(fd_.get());
  const bool links = walk_ == Walk::kInnerLinks;
  // The kernel's resolution where it has openat2 (and no filter forbids
  // it); the component walk of the same rules where it has none, where a
  // folder is missing that is to be made, and for an absolute link, which
  // openat2 refuses even where it leads inside.
  int fd = openat2Dir(fd_.get(), joinParts(parts), links);
  if (fd >= 0) return fd;
  int err = errno;
  // A folder exchanged with a link during the lookup can also end it with
  // ENOTDIR; the walk looks again.
  bool walk = err == ENOSYS || err == EPERM || err == EAGAIN || (err == ENOENT && mkdirMode) ||
              (links && (err == EXDEV || err == ENOTDIR));
  if (!walk) return -1;
  return walkBeneath(fd_.get(), parts, links, [this]() -> const std::string& { return realRoot(); }, mkdirMode);
}

ConfinedDir& ConfinedDir::operator=(ConfinedDir&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    root_ = std::move(other.root_);
    shown_ = std::move(other.shown_);
    walk_ = other.walk_;
    realRoot_.clear();
  }
  return *this;
}

ConfinedDir::~ConfinedDir() = default;

Result<ConfinedDir::Parent> ConfinedDir::openParent(std::string_view rel, std::string_view verb) const {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, RelativeComponents(rel));
  if (parts.empty()) return Errorf("path {} names the directory itself", shown(rel));
  Parent p;
  p.name = parts.back();
  parts.pop_back();
  p.fd = openDir(parts);
  if (p.fd < 0) return walkFailed("open", verb, rel, errno);
  return p;
}

Status ConfinedDir::MkdirAll(std::string_view rel, mode_t mode) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, RelativeComponents(rel));
  int fd = openDir(parts, &mode);
  if (fd < 0) {
    int err = errno;
    // The last folder itself missing is no sign of a link: the walk made
    // the ones before it.
    if (err == EXDEV) return place::LeavesTheProject("write", shown(rel));
    return failed("mkdir", rel, err);
  }
  ::close(fd);
  return OkStatus();
}

Result<ConfinedDir::Entry> ConfinedDir::Locate(std::string_view rel, bool followFinal) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  constexpr int kMaxLinks = 40;
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> checked, RelativeComponents(rel));
  if (checked.empty()) return failed("open", rel, EISDIR);
  // The path as the walk sees it: after a followed link it may climb with
  // "..", which the walk resolves beneath the root; below the user's own
  // folder (all links followed) it may be absolute.
  std::string text = joinParts(checked);
  for (int links = 0;; ++links) {
    size_t slash = text.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : text.substr(0, slash);
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return failed("open", rel, EISDIR);
    int fd = !folder.empty() && folder.front() == '/'
                 ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                 : openDir(spliceParts(folder));
    if (fd < 0) {
      // After a followed link the walk is no longer the path asked for.
      if (links == 0) return walkFailed("open", "open", rel, errno);
      int err = errno;
      if (err == EXDEV) return place::LeavesTheProject("open", shown(rel));
      return failed("open", rel, err);
    }
    Entry e{UniqueFd(fd), std::move(name)};
    if (!followFinal) return e;
    struct stat st;
    if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return e;
    if (walk_ == Walk::kNoLinks || links >= kMaxLinks) return failed("open", rel, ELOOP);
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(fd, e.name.c_str(), target, sizeof(target));
    // No link any more (renamed over meanwhile): look again.
    if (n < 0 && errno == EINVAL) continue;
    if (n < 0) return failed("readlink", rel, errno);
    if (n == 0) return failed("open", rel, ENOENT);
    std::string link(target, static_cast<size_t>(n));
    if (link.front() != '/') {
      text = folder.empty() ? link : folder + "/" + link;
    } else if (walk_ == Walk::kAllLinks) {
      text = link;
    } else {
      std::optional<std::string> below = belowRoot(link, realRoot());
      if (!below) return place::LeavesTheProject("open", shown(rel));
      text = *below;
    }
  }
}

Status ConfinedDir::Rename(std::string_view from, std::string_view to) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(Parent src, openParent(from, "rename"));
  ZOLVA_ASSIGN_OR_RETURN(Parent dst, openParent(to, "write"));
  if (::renameat(src.fd, src.name.c_str(), dst.fd, dst.name.c_str()) != 0) {
    return failed("rename", from, errno);
  }
  return OkStatus();
}

Status ConfinedDir::Chmod(std::string_view rel, mode_t mode) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, OpenFile(rel, O_RDONLY | O_NONBLOCK));
  if (::fchmod(fd.get(), mode) != 0) return failed("chmod", rel, errno);
  return OkStatus();
}

Status ConfinedDir::Remove(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(Parent p, openParent(rel, "remove"));
  if (::unlinkat(p.fd, p.name.c_str(), 0) != 0) return failed("remove", rel, errno);
  return OkStatus();
}

Status ConfinedDir::RemoveEntry(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(Parent p, openParent(rel, "remove"));
  if (::unlinkat(p.fd, p.name.c_str(), 0) == 0) return OkStatus();
  int err = errno;
  if ((err == EISDIR || err == EPERM) && ::unlinkat(p.fd, p.name.c_str(), AT_REMOVEDIR) == 0) return OkStatus();
  if (err == EISDIR || err == EPERM) err = errno;
  return failed("remove", rel, err);
}

namespace {

// Opens the regular file `name` below `dirfd` into `kept` when it holds
// enough to be worth it and there is room. A file that cannot be opened is
// removed the ordinary way.
void keepOpenIfLarge(int dirfd, const std::string& name, const struct stat& st, ConfinedDir::KeptOpen& kept) {
  if (!S_ISREG(st.st_mode) || kept.fds.size() >= kept.cap) return;
  if (static_cast<off_t>(st.st_blocks) * 512 < kept.large) return;
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) kept.fds.emplace_back(fd);
}

// Empties the open folder `dirfd` (named `shown`), depth first; folders are
// opened below their parent without following a link. With `kept`, large
// files stay open as their names go.
Status removeContents(int dirfd, const std::string& shown, ConfinedDir::KeptOpen* kept) {
  int listed = ::dup(dirfd);
  DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
  if (d == nullptr) {
    int err = errno;
    if (listed >= 0) ::close(listed);
    return sysError("open", shown, err);
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return sysError("read", shown, err);
  for (const std::string& name : names) {
    std::string child = shown + "/" + name;
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return sysError("lstat", child, errno);
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 && errno == ENOENT) continue;  // removed meanwhile
      if (sub < 0) return sysError("open", child, errno);
      Status emptied = removeContents(sub, child, kept);
      ::close(sub);
      ZOLVA_RETURN_IF_ERROR(emptied);
    } else if (kept) {
      keepOpenIfLarge(dirfd, name, st, *kept);
    }
    if (::unlinkat(dirfd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
      return sysError("remove", child, errno);
  }
  return OkStatus();
}

}  // namespace

namespace {
Status removeAllAt(int dirfd, const std::string& name, const std::string& shown, ConfinedDir::KeptOpen* kept);
}  // namespace

Status ConfinedDir::RemoveAll(std::string_view rel) const { return removeAll(rel, nullptr); }

pid_t ConfinedDir::KeptOpen::HandToHolder() {
  if (fds.empty()) return -1;
  std::vector<int> keep;
  keep.reserve(fds.size());
  for (const UniqueFd& fd : fds) keep.push_back(fd.get());
  const pid_t pid = subprocess::StartHolder(keep);
  if (pid < 0) return -1;
  fds.clear();
  return pid;
}

Status ConfinedDir::RemoveAllKeepingOpen(std::string_view rel, KeptOpen& kept) const { return removeAll(rel, &kept); }

Status ConfinedDir::removeAll(std::string_view rel, KeptOpen* kept) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  Result<Parent> parent = openParent(rel, "remove");
  // No parent folder, nothing to remove; a link on the way stays an error.
  if (!parent.ok()) return ErrnoOf(parent.error()) == ENOENT ? OkStatus() : Status(parent.error());
  return removeAllAt(parent->fd, parent->name, shown(rel), kept);
}

Status RemoveAllAt(const UniqueFd& dir, const std::string& name, const std::string& shown,
                   ConfinedDir::KeptOpen* kept) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(dir.openedAs()));
  return removeAllAt(dir.get(), name, shown, kept);
}

namespace {

Status removeAllAt(int dirfd, const std::string& name, const std::string& shown, ConfinedDir::KeptOpen* kept) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return OkStatus();
    return sysError("lstat", shown, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    int dir = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return sysError("open", shown, errno);
    Status emptied = removeContents(dir, shown, kept);
    ::close(dir);
    ZOLVA_RETURN_IF_ERROR(emptied);
  }
  if (::unlinkat(dirfd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    return sysError("remove", shown, errno);
  return OkStatus();
}

}  // namespace

Status ConfinedDir::Symlink(const std::string& target, std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(Parent p, openParent(rel, "write"));
  if (::symlinkat(target.c_str(), p.fd, p.name.c_str()) != 0) return failed("symlink", rel, errno);
  return OkStatus();
}

Result<struct stat> ConfinedDir::Lstat(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, RelativeComponents(rel));
  struct stat st {};
  if (parts.empty()) {
    if (::fstat(fd_.get(), &st) != 0) return failed("stat", rel, errno);
    return st;
  }
  ZOLVA_ASSIGN_OR_RETURN(Parent p, openParent(rel, "read"));
  if (::fstatat(p.fd, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed("lstat", rel, errno);
  return st;
}

Result<UniqueFd> ConfinedDir::OpenFile(std::string_view rel, int flags, mode_t mode) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(Parent p, openParent(rel, verbOf(flags)));
  UniqueFd fd(::openat(p.fd, p.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return failed("open", rel, errno);
  return fd;
}

Result<UniqueFd> ConfinedDir::OpenFollowing(std::string_view rel, int flags) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  for (int tries = 0;; ++tries) {
    ZOLVA_ASSIGN_OR_RETURN(Entry e, Locate(rel, true));
    UniqueFd fd(::openat(e.dir.get(), e.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    // A link put in place since the look is looked up again.
    if (fd.valid() || errno != ELOOP || tries == 8) {
      if (!fd.valid()) return failed("open", rel, errno);
      return fd;
    }
  }
}

Result<UniqueFd> ConfinedDir::CreateFile(std::string_view rel, int flags, mode_t mode) const {
  if ((flags & O_ACCMODE) == O_RDONLY) flags |= O_WRONLY;
  return OpenFile(rel, flags | O_CREAT, mode);
}

Result<UniqueFd> ConfinedDir::OpenDir(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, RelativeComponents(rel));
  // The root is opened afresh, not duplicated: a duplicate would share the
  // listing position of every other reader of the root.
  UniqueFd fd(parts.empty() ? ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : openDir(parts));
  if (!fd.valid()) return walkFailed("open", "open", rel, errno);
  return fd;
}

void ForceUserspaceResolveForTest(bool on) { forceUserspace = on; }

Result<std::string> RelativeBelow(std::string_view root, std::string_view path) {
  std::string r = gopath::Clean(root);
  std::string p = gopath::Clean(path);
  if (p == r) return std::string(".");
  std::string prefix = r == "/" ? r : r + "/";
  if (p.compare(0, prefix.size(), prefix) != 0) return Errorf("{} is not below {}", path, root);
  return p.substr(prefix.size());
}

}  // namespace zolva::files
