#include "base/confined_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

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

Error sysError(std::string_view what, std::string_view rel, int err) {
  return Error(std::make_shared<SysError>(fmt::format("{} {}: {}", what, rel, std::strerror(err)), err));
}

// The components of a path below the root; empty for the root itself.
Result<std::vector<std::string>> components(std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return Errorf("path {} is not relative", rel);
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part == "..") return Errorf("path {} leaves its directory", rel);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

// openat2 resolves the whole path in the kernel, beneath the root and
// without links; -1 with errno ENOSYS where the kernel (or a seccomp
// filter) lacks it.
int openBeneathKernel(int dirfd, const std::string& rel) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof(how)));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// One component at a time, refusing a link at every step.
int openBeneathWalk(int dirfd, const std::vector<std::string>& parts) {
  int cur = ::dup(dirfd);
  for (const std::string& part : parts) {
    if (cur < 0) return -1;
    int next = ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    ::close(cur);
    errno = saved;
    cur = next;
  }
  return cur;
}

int openDirBeneath(int dirfd, const std::vector<std::string>& parts) {
  if (parts.empty()) return ::dup(dirfd);
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : "/") + p;
  int fd = openBeneathKernel(dirfd, joined);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
  return openBeneathWalk(dirfd, parts);
}

}  // namespace

struct ConfinedDir::Parent {
  int fd = -1;
  std::string name;
  ~Parent() {
    if (fd >= 0) ::close(fd);
  }
  Parent() = default;
  Parent(Parent&& o) noexcept : fd(o.fd), name(std::move(o.name)) { o.fd = -1; }
};

Result<ConfinedDir> ConfinedDir::Open(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", root, errno);
  return ConfinedDir(fd, root);
}

ConfinedDir::ConfinedDir(ConfinedDir&& other) noexcept : fd_(other.fd_), root_(std::move(other.root_)) {
  other.fd_ = -1;
}

ConfinedDir& ConfinedDir::operator=(ConfinedDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    root_ = std::move(other.root_);
    other.fd_ = -1;
  }
  return *this;
}

ConfinedDir::~ConfinedDir() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ConfinedDir::Parent> ConfinedDir::openParent(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, components(rel));
  if (parts.empty()) return Errorf("path {} names the directory itself", rel);
  Parent p;
  p.name = parts.back();
  parts.pop_back();
  p.fd = openDirBeneath(fd_, parts);
  if (p.fd < 0) return sysError("open", rel, errno);
  return p;
}

Status ConfinedDir::MkdirAll(std::string_view rel, mode_t mode) const {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, components(rel));
  int cur = ::dup(fd_);
  if (cur < 0) return sysError("open", root_, errno);
  for (const std::string& part : parts) {
    if (::mkdirat(cur, part.c_str(), mode) != 0 && errno != EEXIST) {
      int saved = errno;
      ::close(cur);
      return sysError("mkdir", rel, saved);
    }
    int next = ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    ::close(cur);
    if (next < 0) return sysError("mkdir", rel, saved);
    cur = next;
  }
  ::close(cur);
  return OkStatus();
}

Status ConfinedDir::Rename(std::string_view from, std::string_view to) const {
  ZOLVA_ASSIGN_OR_RETURN(Parent src, openParent(from));
  ZOLVA_ASSIGN_OR_RETURN(Parent dst, openParent(to));
  if (::renameat(src.fd, src.name.c_str(), dst.fd, dst.name.c_str()) != 0) {
    return sysError("rename", from, errno);
  }
  return OkStatus();
}

Status ConfinedDir::Chmod(std::string_view rel, mode_t mode) const {
  ZOLVA_ASSIGN_OR_RETURN(int fd, OpenFile(rel, O_RDONLY | O_NONBLOCK));
  int rc = ::fchmod(fd, mode);
  int saved = errno;
  ::close(fd);
  if (rc != 0) return sysError("chmod", rel, saved);
  return OkStatus();
}

Status ConfinedDir::Remove(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(Parent p, openParent(rel));
  if (::unlinkat(p.fd, p.name.c_str(), 0) != 0) return sysError("remove", rel, errno);
  return OkStatus();
}

Result<int> ConfinedDir::OpenFile(std::string_view rel, int flags, mode_t mode) const {
  ZOLVA_ASSIGN_OR_RETURN(Parent p, openParent(rel));
  int fd = ::openat(p.fd, p.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return sysError("open", rel, errno);
  return fd;
}

Result<int> ConfinedDir::OpenDir(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> parts, components(rel));
  // The root is opened afresh, not duplicated: a duplicate would share the
  // listing position of every other reader of the root.
  int fd = parts.empty() ? ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : openDirBeneath(fd_, parts);
  if (fd < 0) return sysError("open", rel, errno);
  return fd;
}

int ErrnoOf(const Error& err) {
  const SysError* e = err.As<SysError>();
  return e ? e->err() : 0;
}

Result<std::string> RelativeBelow(std::string_view root, std::string_view path) {
  std::string r = gopath::Clean(root);
  std::string p = gopath::Clean(path);
  if (p == r) return std::string(".");
  std::string prefix = r == "/" ? r : r + "/";
  if (p.compare(0, prefix.size(), prefix) != 0) return Errorf("{} is not below {}", path, root);
  return p.substr(prefix.size());
}

}  // namespace zolva::files
