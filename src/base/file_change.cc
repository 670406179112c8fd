// The confined ways to change the file system (files.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/confined_dir.h"
#include "base/files.h"
#include "base/gopath.h"

namespace zolva::files {

namespace {

Error changeError(std::string_view what, const std::string& path, int err) {
  return SystemError(fmt::format("{} {}: {}", what, path, std::strerror(err)), err);
}

// A path split into its folder, resolved as the confinement allows, and its
// last component, which is the entry changed and never followed.
struct ChangedEntry {
  std::string dir;
  std::string name;
  std::string path() const { return dir == "/" ? "/" + name : dir + "/" + name; }
};

Result<ChangedEntry> changedEntryOf(const std::string& path, const Confinement& confinement, std::string_view verb) {
  std::string clean = gopath::Clean(path);
  size_t slash = clean.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : clean.substr(0, slash);
  std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return SystemError(fmt::format("refusing to {} {}", verb, path), EINVAL);
  // A lexical check first, so that a path written outside the root is
  // refused whether or not its folder exists.
  if (confinement.confined()) {
    Result<std::string> inside = ResolveConfined(path, confinement, verb);
    if (!inside.ok()) return inside.error();
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, ResolveConfined(dir, confinement, verb));
  return ChangedEntry{std::move(resolved), std::move(name)};
}

}  // namespace

Status MkdirConfined(const std::string& path, mode_t mode, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ChangedEntry e, changedEntryOf(path, confinement, "write"));
  if (::mkdir(e.path().c_str(), mode) != 0 && errno != EEXIST) return changeError("mkdir", path, errno);
  return OkStatus();
}

Status RemoveAllConfined(const std::string& path, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ChangedEntry e, changedEntryOf(path, confinement, "remove"));
  // Below its folder the tree is walked by descriptors, links removed and
  // never followed, even one put in place of a folder while the walk runs.
  Result<ConfinedDir> dir = ConfinedDir::Open(e.dir);
  Status removed = dir.ok() ? dir->RemoveAll(e.name) : Status(dir.error());
  if (removed.ok() || ErrnoOf(removed.error()) == ENOENT) return OkStatus();
  return changeError("remove", path, ErrnoOf(removed.error()));
}

Status RemoveConfined(const std::string& path, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ChangedEntry e, changedEntryOf(path, confinement, "remove"));
  std::string at = e.path();
  struct stat st;
  if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT ? OkStatus() : Status(changeError("lstat", path, errno));
  int rc = S_ISDIR(st.st_mode) ? ::rmdir(at.c_str()) : ::unlink(at.c_str());
  if (rc != 0 && errno != ENOENT) return changeError("remove", path, errno);
  return OkStatus();
}

Status RenameConfined(const std::string& from, const std::string& to, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ChangedEntry src, changedEntryOf(from, confinement, "rename"));
  ZOLVA_ASSIGN_OR_RETURN(ChangedEntry dst, changedEntryOf(to, confinement, "write"));
  if (::rename(src.path().c_str(), dst.path().c_str()) != 0) {
    return SystemError(fmt::format("rename {} {}: {}", from, to, std::strerror(errno)), errno);
  }
  return OkStatus();
}

Status ChmodConfined(const std::string& path, mode_t mode, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, ResolveConfined(path, confinement, "chmod"));
  UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return changeError("chmod", path, errno);
  return SetModeOfOpen(fd.get(), mode, path);
}

Status SymlinkConfined(const std::string& target, const std::string& link, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(ChangedEntry e, changedEntryOf(link, confinement, "write"));
  if (::symlink(target.c_str(), e.path().c_str()) != 0) return changeError("symlink", link, errno);
  return OkStatus();
}

Result<UniqueFd> CreateConfined(const std::string& path, int flags, mode_t mode, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, ResolveConfined(path, confinement, "write"));
  if ((flags & O_ACCMODE) == O_RDONLY) flags |= O_WRONLY;
  UniqueFd fd(::open(resolved.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.valid()) return changeError("open", path, errno);
  return fd;
}

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

Result<std::string> MakeTempDirIn(const std::string& dir, std::string_view prefix, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, ResolveConfined(dir, confinement, "write"));
  std::string tmpl = resolved + "/" + std::string(prefix) + "XXXXXX";
  // The system's own words: the caller says what it was making.
  if (::mkdtemp(tmpl.data()) == nullptr) return SystemError(std::strerror(errno), errno);
  return tmpl;
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  return MakeTempDirIn(TempRoot(), prefix, Confinement::OwnTemporary());
}

Result<TempFile> MakeTempFileIn(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, ResolveConfined(dir, confinement, "write"));
  TempFile out;
  out.path = resolved + "/" + std::string(prefix) + "XXXXXX" + std::string(suffix);
  out.fd = UniqueFd(::mkostemps(out.path.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!out.fd.valid()) return changeError("create temporary file in", dir, errno);
  return out;
}

Result<TempFile> MakeTempFile(std::string_view prefix, std::string_view suffix) {
  return MakeTempFileIn(TempRoot(), prefix, suffix, Confinement::OwnTemporary());
}

Result<int> CreateInOpenDir(int dirfd, const std::string& name, int flags, mode_t mode) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return SystemError(fmt::format("refusing to write {}", name), EINVAL);
  int fd = ::openat(dirfd, name.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return changeError("open", name, errno);
  return fd;
}

Status SetModeOfOpen(int fd, mode_t mode, const std::string& path) {
  if (::fchmod(fd, mode) != 0) return changeError("chmod", path, errno);
  return OkStatus();
}

Status TruncateOpen(int fd, off_t size, const std::string& path) {
  if (::ftruncate(fd, size) != 0) return changeError("truncate", path, errno);
  return OkStatus();
}

}  // namespace zolva::files
