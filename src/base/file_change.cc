// The confined ways to change the file system (files.h): each reaches its
// path's folder through place::Of, beneath the project's root where there
// is one, and acts on the last component through that open folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/confined_dir.h"
#include "base/file_place.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/user_folder.h"

namespace zolva::files {

namespace {

Error changeError(std::string_view what, const std::string& path, int err) {
  return SystemError(fmt::format("{} {}: {}", what, path, std::strerror(err)), err);
}

}  // namespace

Status MkdirConfined(const std::string& path, mode_t mode, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(path, Step::kEntry, confinement));
  ZOLVA_ASSIGN_OR_RETURN(place::Place at,
                         place::Of(as.Through(path), confinement, "write", place::Final::kEntry, "mkdir", path));
  if (::mkdirat(at.dir.get(), at.name.c_str(), mode) != 0) return errno == EEXIST ? OkStatus() : changeError("mkdir", path, errno);
  if (!place::HandingOver()) return OkStatus();
  UniqueFd made(::openat(at.dir.get(), at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid()) return changeError("mkdir", path, errno);
  return place::HandOverMade(made.get(), path);
}

Status RemoveAllConfined(const std::string& path, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(path, Step::kEntry, confinement));
  Result<place::Place> at = place::Of(as.Through(path), confinement, "remove", place::Final::kEntry, "remove", path);
  // No folder, nothing to remove.
  if (!at.ok()) return ErrnoOf(at.error()) == ENOENT ? OkStatus() : Status(at.error());
  // Below its folder the tree is walked by descriptors, links removed and
  // never followed, even one put in place of a folder while the walk runs.
  Status removed = RemoveAllAt(at->dir, at->name, path, nullptr);
  if (removed.ok() || ErrnoOf(removed.error()) == ENOENT) return OkStatus();
  return changeError("remove", path, ErrnoOf(removed.error()));
}

Status RemoveConfined(const std::string& path, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(path, Step::kEntry, confinement));
  Result<place::Place> at = place::Of(as.Through(path), confinement, "remove", place::Final::kEntry, "lstat", path);
  if (!at.ok()) return ErrnoOf(at.error()) == ENOENT ? OkStatus() : Status(at.error());
  struct stat st;
  if (::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? OkStatus() : Status(changeError("lstat", path, errno));
  int rc = ::unlinkat(at->dir.get(), at->name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  if (rc != 0 && errno != ENOENT) return changeError("remove", path, errno);
  return OkStatus();
}

Status RenameConfined(const std::string& from, const std::string& to, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs asFrom, ActingAs::For(from));
  ZOLVA_ASSIGN_OR_RETURN(ActingAs asTo, ActingAs::For(to));
  const std::string both = from + " " + to;
  ZOLVA_ASSIGN_OR_RETURN(place::Place src, place::Of(from, confinement, "rename", place::Final::kEntry, "rename", both));
  ZOLVA_ASSIGN_OR_RETURN(place::Place dst, place::Of(to, confinement, "write", place::Final::kEntry, "rename", both));
  if (::renameat(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str()) != 0)
    return changeError("rename", both, errno);
  return OkStatus();
}

Result<bool> MoveAcross(const std::string& from, const Confinement& fromConfinement, const std::string& to,
                        const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs asFrom, ActingAs::For(from));
  ZOLVA_ASSIGN_OR_RETURN(ActingAs asTo, ActingAs::For(to));
  const std::string both = from + " " + to;
  ZOLVA_ASSIGN_OR_RETURN(place::Place src,
                         place::Of(from, fromConfinement, "rename", place::Final::kEntry, "rename", both));
  ZOLVA_ASSIGN_OR_RETURN(place::Place dst, place::Of(to, confinement, "write", place::Final::kEntry, "rename", both));
  if (::renameat(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str()) == 0) return true;
  if (errno == EXDEV) return false;
  return changeError("rename", both, errno);
}

Status ChmodConfined(const std::string& path, mode_t mode, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::For(path, Step::kRead));
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, place::OpenAt(path, confinement, "chmod", place::Final::kFollow, "chmod", path,
                                                    [](int dir, const char* name) {
                                                      return ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                                                    }));
  if (!fd.valid()) return changeError("chmod", path, errno);
  return SetModeOfOpen(fd, mode, path);
}

Status SymlinkConfined(const std::string& target, const std::string& link, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(link, Step::kEntry, confinement));
  ZOLVA_ASSIGN_OR_RETURN(place::Place at, place::Of(as.Through(link), confinement, "write", place::Final::kEntry, "symlink", link));
  if (::symlinkat(target.c_str(), at.dir.get(), at.name.c_str()) != 0) return changeError("symlink", link, errno);
  return OkStatus();
}

Result<UniqueFd> CreateConfined(const std::string& path, int flags, mode_t mode, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(path, Step::kEntry, confinement));
  if ((flags & O_ACCMODE) == O_RDONLY) flags |= O_WRONLY;
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, place::OpenAt(as.Through(path), confinement, "write", place::Final::kFollow, "open", path,
                                                    [&](int dir, const char* name) {
                                                      return ::openat(dir, name, flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
                                                    }));
  if (!fd.valid()) return changeError("open", path, errno);
  return fd;
}

namespace {

std::string joinedParts(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i == 0 ? "" : "/") + parts[i];
  return out;
}

// Folders a tree writer holds open at most, so that a hostile archive's
// depth never runs the process out of descriptors: the deepest ones, and
// above them folders at even steps, from which a folder let go is opened
// again one step at a time.
constexpr size_t kMaxHeldFolders = 64;
constexpr size_t kHeldDeepest = 32;

}  // namespace

Result<Tree> Tree::Make(const std::string& root, mode_t dirMode, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::For(root, Step::kInside));
  ZOLVA_RETURN_IF_ERROR(MkdirAllConfined(root, dirMode, confinement));
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, place::FolderOf(root, confinement, "write", "open", root));
  return Tree(root, dirMode, confinement, std::move(fd));
}

Result<Tree> Tree::Open(const std::string& root, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::For(root, Step::kRead));
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, place::FolderOf(root, confinement, "read", "open", root));
  return Tree(root, 0755, confinement, std::move(fd));
}

Result<Tree> Tree::Beneath(UniqueFd dir, std::string shown, mode_t dirMode) {
  ZOLVA_ASSIGN_OR_RETURN(ConfinedDir walk, ConfinedDir::Beneath(dir, shown));
  // No path of it is ever resolved from a root by name, so its own
  // confinement is never asked.
  Tree t(std::move(shown), dirMode, Confinement::OwnTemporary(), std::move(dir));
  t.beneath_ = std::make_shared<const ConfinedDir>(std::move(walk));
  return t;
}

std::string Tree::PathOf(std::string_view rel) const {
  if (rel.empty() || rel == ".") return root_;
  return gopath::Clean(root_ + "/" + std::string(rel));
}

Result<int> Tree::reach(const std::vector<std::string>& parts, size_t count, bool make) {
  size_t keep = 0;
  while (keep < chain_.size() && keep < count && chain_[keep].name == parts[keep]) ++keep;
  chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(keep), chain_.end());
  // The deepest folder shared was let go: open it again below the nearest
  // one held, a step at a time.
  if (!chain_.empty() && !chain_.back().fd.valid()) {
    size_t from = chain_.size() - 1;
    while (from > 0 && !chain_[from - 1].fd.valid()) --from;
    for (size_t i = from; i < chain_.size(); ++i) ZOLVA_RETURN_IF_ERROR(step(parts, i, count, make));
    letGo();
  }
  for (size_t i = chain_.size(); i < count; ++i) {
    chain_.push_back({parts[i], UniqueFd()});
    ZOLVA_RETURN_IF_ERROR(step(parts, i, count, make));
    letGo();
  }
  return chain_.empty() ? rootFd_.get() : chain_.back().fd.get();
}

Status Tree::step(const std::vector<std::string>& parts, size_t i, size_t count, bool make) {
  const int parent = i == 0 ? rootFd_.get() : chain_[i - 1].fd.get();
  const char* name = parts[i].c_str();
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name, kFlags);
  if (fd < 0 && make && errno == ENOENT && (::mkdirat(parent, name, dirMode_) == 0 || errno == EEXIST))
    fd = ::openat(parent, name, kFlags);
  if (fd < 0 && beneath_) {
    // The same decided by the walk beneath the tree's own folder.
    if (make) ZOLVA_RETURN_IF_ERROR(beneath_->MkdirAll(joinedParts(parts, count), dirMode_));
    ZOLVA_ASSIGN_OR_RETURN(UniqueFd reached, beneath_->OpenDir(joinedParts(parts, i + 1)));
    fd = reached.release();
  } else if (fd < 0) {
    // A link, a file in the way or a failure: the helpers' walk from the
    // root decides (its refusal naming the folder asked for, as theirs
    // does), and the folder it reaches is held from then on.
    if (make) ZOLVA_RETURN_IF_ERROR(MkdirAllConfined(PathOf(joinedParts(parts, count)), dirMode_, confinement_));
    const std::string path = PathOf(joinedParts(parts, i + 1));
    ZOLVA_ASSIGN_OR_RETURN(UniqueFd reached, place::FolderOf(path, confinement_, make ? "write" : "read", "open", path));
    fd = reached.release();
  }
  chain_[i].fd = UniqueFd(fd);
  return OkStatus();
}

void Tree::letGo() {
  if (chain_.size() <= kMaxHeldFolders) return;
  // Above the deepest, every stride-th folder stays held, the stride the
  // smallest power of two that keeps them within the bound.
  const size_t above = chain_.size() - kHeldDeepest;
  size_t stride = 1;
  while ((above + stride - 1) / stride > kMaxHeldFolders - kHeldDeepest) stride *= 2;
  for (size_t i = 0; i < above; ++i)
    if ((i + 1) % stride != 0 && chain_[i].fd.valid()) chain_[i].fd = UniqueFd();
}

Status Tree::MkdirAll(std::string_view rel) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(rootFd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, RelativeComponents(rel));
  ZOLVA_ASSIGN_OR_RETURN(int fd, reach(parts, parts.size(), true));
  (void)fd;
  return OkStatus();
}

Result<UniqueFd> Tree::Create(std::string_view rel, int flags, mode_t mode) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(rootFd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, RelativeComponents(rel));
  const std::string path = PathOf(rel);
  if (parts.empty() && beneath_) return changeError("open", path, EISDIR);
  if (parts.empty()) return CreateConfined(path, flags, mode, confinement_);
  if ((flags & O_ACCMODE) == O_RDONLY) flags |= O_WRONLY;
  ZOLVA_ASSIGN_OR_RETURN(int dir, reach(parts, parts.size() - 1, true));
  int fd = ::openat(dir, parts.back().c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd >= 0) return UniqueFd(fd);
  if (beneath_) {
    // Named by the walk beneath the tree's folder; a link is no file here.
    return beneath_->CreateFile(gopath::Clean(std::string(rel)), flags, mode);
  }
  // A link at the file (followed as the confinement allows), or a failure
  // the helper names.
  return CreateConfined(path, flags, mode, confinement_);
}

Result<UniqueFd> Tree::OpenRegular(std::string_view rel) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(rootFd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, RelativeComponents(rel));
  const std::string path = PathOf(rel);
  if (!parts.empty()) {
    Result<int> dir = reach(parts, parts.size() - 1, false);
    if (dir.ok()) {
      UniqueFd fd(::openat(*dir, parts.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) return fd;
    }
  }
  // A link on the way or at the file, no regular file, or a failure: the
  // helper decides and names it.
  if (!beneath_) return files::OpenRegular(path, confinement_);
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, beneath_->OpenFile(gopath::Clean(std::string(rel)), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return changeError("stat", path, errno);
  if (!S_ISREG(st.st_mode))
    return SystemError(fmt::format("refusing to read {}: it is {}, not a regular file", path, KindOf(st.st_mode)),
                       S_ISDIR(st.st_mode) ? EISDIR : 0);
  return fd;
}

Result<std::vector<Tree::Entry>> Tree::ReadDir(std::string_view rel) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(rootFd_.openedAs()));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, RelativeComponents(rel));
  const std::string path = PathOf(rel);
  ZOLVA_ASSIGN_OR_RETURN(int dir, reach(parts, parts.size(), false));
  int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
  if (d == nullptr) {
    int err = errno;
    if (listed >= 0) ::close(listed);
    return changeError("open", path, err);
  }
  std::vector<Entry> out;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    struct stat st;
    if (e->d_type == DT_UNKNOWN && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      folder = S_ISDIR(st.st_mode);
    out.push_back({std::move(name), folder});
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return changeError("read", path, err);
  return out;
}

Result<std::string> FolderPathOf(int fd) {
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/')
    return changeError("readlink", self, n < 0 ? errno : ENAMETOOLONG);
  return std::string(buf, static_cast<size_t>(n));
}

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

Result<std::string> UserCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg) {
    if (xdg[0] != '/') return NewError("path in $XDG_CACHE_HOME is relative");
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return NewError("neither $XDG_CACHE_HOME nor $HOME are defined");
  return std::string(home) + "/.cache";
}

namespace {

// `name` in `dir`, as an absolute path.
Result<std::string> joined(const std::string& dir, const std::string& name) {
  std::string out;
  if (dir.empty() || dir.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return changeError("getcwd for", dir, errno);
    out = std::string(cwd) + "/";
  }
  out = gopath::Clean(out + dir);
  if (out.size() > 1) out += '/';
  return out + name;
}

}  // namespace

Result<UniqueFd> OpenFolderForChanges(const std::string& path, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(path, Step::kInside, confinement));
  return place::FolderOf(as.Through(path), confinement, "write", "open", path);
}

Result<std::string> MakeTempDirIn(const std::string& dir, std::string_view prefix, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(dir, Step::kInside, confinement));
  // The system's own words: the caller says what it was making.
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd folder, place::FolderOf(as.Through(dir), confinement, "write", "", dir));
  ZOLVA_ASSIGN_OR_RETURN(place::Made made, place::MakeTempAt(folder.get(), prefix, "", true));
  return joined(dir, made.name);
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  return MakeTempDirIn(TempRoot(), prefix, Confinement::OwnTemporary());
}

Result<std::string> PrivateTempRoot() {
  ZOLVA_ASSIGN_OR_RETURN(std::string cache, UserCacheDir());
  const std::string root = gopath::Clean(cache + "/zolva/tmp");
  // A tool run below it searches every folder above for its settings: the
  // whole way up is the user's, shared with no one (a sticky /tmp
  // included), or nothing is made there.
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd checked, EnsureFolderForManagers(root, 0700, {"scratch folder", kCacheElsewhere}));
  // A folder already there keeps its mode otherwise: set on the folder
  // the check saw, never on whatever the path leads to by then.
  ZOLVA_RETURN_IF_ERROR(SetModeOfOpen(checked, 0700, root));
  return root;
}

Result<std::string> MakePrivateTempDir(std::string_view prefix) {
  ZOLVA_ASSIGN_OR_RETURN(std::string root, PrivateTempRoot());
  return MakeTempDirIn(root, prefix, Confinement::OwnTemporary());
}

Result<TempFile> MakeTempFileIn(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, place::ActingFor(dir, Step::kInside, confinement));
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd folder,
                         place::FolderOf(as.Through(dir), confinement, "write", "create temporary file in", dir));
  Result<place::Made> made = place::MakeTempAt(folder.get(), prefix, suffix, false);
  if (!made.ok()) return changeError("create temporary file in", dir, ErrnoOf(made.error()));
  ZOLVA_ASSIGN_OR_RETURN(std::string path, joined(dir, made->name));
  return TempFile{std::move(made->fd), std::move(path)};
}

Result<TempFile> MakeTempFile(std::string_view prefix, std::string_view suffix) {
  return MakeTempFileIn(TempRoot(), prefix, suffix, Confinement::OwnTemporary());
}

Result<std::string> MemoryFile(std::string_view name, std::string_view bytes) {
  const std::string shown(name);
  UniqueFd fd(::memfd_create(shown.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return changeError("create in-memory file", shown, errno);
  ZOLVA_RETURN_IF_ERROR(WriteAll(fd.get(), bytes, shown));
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return changeError("seal", shown, errno);
  // Kept open to the end of the process: its path lives as long.
  return "/proc/self/fd/" + std::to_string(fd.release());
}

Result<UniqueFd> CreateInOpenDir(const UniqueFd& dir, const std::string& name, int flags, mode_t mode) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return SystemError(fmt::format("refusing to write {}", name), EINVAL);
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(dir.openedAs()));
  UniqueFd fd(::openat(dir.get(), name.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return changeError("open", name, errno);
  return fd;
}

Status SetModeOfOpen(const UniqueFd& fd, mode_t mode, const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(fd.openedAs()));
  if (::fchmod(fd.get(), mode) != 0) return changeError("chmod", path, errno);
  return OkStatus();
}

Status TruncateOpen(int fd, off_t size, const std::string& path) {
  if (::ftruncate(fd, size) != 0) return changeError("truncate", path, errno);
  return OkStatus();
}

}  // namespace zolva::files
