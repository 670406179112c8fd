#include "base/files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/dir_read.h"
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
  return SystemError(fmt::format("{} {}: {}", what, path, std::strerror(err)), err);
}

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
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return errnoError("readlink", at, errno);
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return errnoError("readlink", at, ENOENT);
    if (target.front() != '/') {
      size_t slash = at.rfind('/');
      target = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + target;
    }
    at = std::move(target);
  }
  return errnoError("resolve", path, ELOOP);
}

std::vector<std::string> pathParts(std::string_view p) {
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

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return errnoError("getcwd for", path, errno);
  return path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
}

// `path` made absolute with every link on it resolved, one component at a
// time as the kernel would; the part that does not exist yet is kept as
// written (cleaned), since it holds no link.
Result<std::string> resolveAll(const std::string& path) {
  constexpr int kMaxLinks = 40;
  ZOLVA_ASSIGN_OR_RETURN(std::string abs, absolutePath(path));
  std::vector<std::string> first = pathParts(abs);
  std::deque<std::string> pending(first.begin(), first.end());
  std::string at;  // resolved so far; empty for "/"
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      at = at.substr(0, at.rfind('/'));
      continue;
    }
    std::string next = at + "/" + part;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return errnoError("lstat", next, errno);
      for (const std::string& rest : pending) next += "/" + rest;
      return gopath::Clean(next);
    }
    if (!S_ISLNK(st.st_mode)) {
      at = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return errnoError("resolve", path, ELOOP);
    char target[PATH_MAX];
    ssize_t n = ::readlink(next.c_str(), target, sizeof target);
    if (n < 0) return errnoError("readlink", next, errno);
    std::string_view link(target, static_cast<size_t>(n));
    if (link.empty()) return errnoError("readlink", next, ENOENT);
    if (link.front() == '/') at.clear();
    std::vector<std::string> spliced = pathParts(link);
    pending.insert(pending.begin(), spliced.begin(), spliced.end());
  }
  return at.empty() ? std::string("/") : at;
}

Error refusal(std::string_view verb, const std::string& path, std::string_view why) {
  return SystemError(fmt::format("refusing to {} {}: {}", verb, path, why), EXDEV);
}

// `forced` (when not 0) is the final mode; otherwise an existing file keeps
// its bits and a new one gets `new_mode` less the umask. `flush` waits for
// the disk before the rename. A link at `path` is written through as the
// confinement allows: the temporary file goes beside the link's target,
// which the rename replaces.
Status writeAtomic(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                   mode_t new_mode, mode_t forced, const Confinement& confinement, std::string_view tempPrefix = {},
                   bool flush = true) {
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, ResolveConfined(path, confinement));
  std::filesystem::path target(resolved);
  std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  std::string tmpl = tempPrefix.empty() ? dir + "/." + target.filename().string() + ".tmp-XXXXXX"
                                        : dir + "/" + std::string(tempPrefix) + "XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return errnoError("create temporary file in", dir, errno);
  struct stat st;
  mode_t mode = forced;
  if (forced == 0 && ::stat(resolved.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else if (forced == 0) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = new_mode & ~mask;
  }
  Status s = fill(fd, tmpl);
  if (s.ok() && ::fchmod(fd, mode) != 0) s = errnoError("chmod", tmpl, errno);
  if (s.ok() && flush && ::fsync(fd) != 0) s = errnoError("sync", tmpl, errno);
  if (::close(fd) != 0 && s.ok()) s = errnoError("close", tmpl, errno);
  if (s.ok() && ::rename(tmpl.c_str(), resolved.c_str()) != 0) s = errnoError("rename to", resolved, errno);
  if (!s.ok()) ::unlink(tmpl.c_str());
  return s;
}

// Truncates the file and writes `bytes` from its start, then waits for the
// disk, so that a restore after a failure is durable too.
Status replaceContents(int fd, std::string_view bytes, const std::string& path) {
  if (::ftruncate(fd, 0) != 0) return errnoError("truncate", path, errno);
  if (::lseek(fd, 0, SEEK_SET) != 0) return errnoError("seek", path, errno);
  ZOLVA_RETURN_IF_ERROR(writeAll(fd, bytes, path));
  if (::fsync(fd) != 0) return errnoError("sync", path, errno);
  return OkStatus();
}

// Opens `path` without blocking and without taking a terminal, then
// checks what the descriptor holds: `want` is S_IFREG or S_IFDIR.
Result<UniqueFd> openChecked(const std::string& path, mode_t want, Links links) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    int err = errno;
    if (err == ELOOP && links == Links::kRefuse) {
      return SystemError(fmt::format("refusing to read {}: it is a symbolic link", path), ELOOP);
    }
    return errnoError("open", path, err);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errnoError("stat", path, errno);
  if ((st.st_mode & S_IFMT) != want) {
    // A folder where a file is wanted, and the reverse, keep the system's
    // own error numbers; other kinds have none.
    int err = S_ISDIR(st.st_mode) ? EISDIR : want == S_IFDIR ? ENOTDIR : 0;
    return SystemError(fmt::format("refusing to read {}: it is {}, not {}", path, KindOf(st.st_mode), KindOf(want)), err);
  }
  // Reads of what was checked wait for their data as usual.
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return errnoError("fcntl", path, errno);
  return fd;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Error SystemError(std::string text, int err) { return Error(std::make_shared<SysError>(std::move(text), err)); }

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

Result<UniqueFd> OpenRegular(const std::string& path, Links links) { return openChecked(path, S_IFREG, links); }

Result<UniqueFd> OpenDirectory(const std::string& path, Links links) { return openChecked(path, S_IFDIR, links); }

Result<std::string> ReadBoundedFrom(int fd, const std::string& path, size_t cap) {
  Result<std::string> read = ReadUpTo(fd, cap == SIZE_MAX ? cap : cap + 1);
  if (!read.ok()) return Wrapf(read.error(), "read {}", path);
  if (read->size() > cap) {
    return SystemError(fmt::format("refusing to read {}: larger than {} bytes", path, cap), EFBIG);
  }
  return read;
}

Result<std::string> ReadBounded(const std::string& path, size_t cap, Links links) {
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, OpenRegular(path, links));
  return ReadBoundedFrom(fd.get(), path, cap);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("open", path, errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return errnoError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<FileView> FileView::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    ZOLVA_ASSIGN_OR_RETURN(std::string read, ReadFile(path));
    return FileView(std::move(read));
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) {
    ZOLVA_ASSIGN_OR_RETURN(std::string read, ReadFile(path));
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
  view_ = owned ? std::string_view(owned_) : other.view_;
  other.mapped_ = nullptr;
  other.mapped_size_ = 0;
  other.owned_.clear();
  other.view_ = other.owned_;
  return *this;
}

FileView::~FileView() { release(); }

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
  if (home && *home && ::realpath(home, realHome) != nullptr && std::string_view(realHome) == cwd) return UserOwn();
  Result<std::string> abs = absolutePath(path);
  if (abs.ok() && WithinDirectory(*abs, cwd)) return WorkingFolder();
  return UserOwn();
}

Result<std::string> ResolveConfined(const std::string& path, const Confinement& confinement, std::string_view verb) {
  if (!confinement.confined()) return resolveLinks(path);
  ZOLVA_ASSIGN_OR_RETURN(std::string root, absolutePath(confinement.root()));
  ZOLVA_ASSIGN_OR_RETURN(std::string abs, absolutePath(path));
  if (!WithinDirectory(abs, root)) return refusal(verb, path, "it lies outside the project");
  char real[PATH_MAX];
  if (::realpath(root.c_str(), real) == nullptr) return errnoError("resolve", confinement.root(), errno);
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, resolveAll(abs));
  if (!WithinDirectory(resolved, real)) return refusal(verb, path, "it is a link that leaves the project");
  return resolved;
}

Status WriteAll(int fd, std::string_view data, const std::string& path) { return writeAll(fd, data, path); }

Status MkdirAllConfined(const std::string& dir, mode_t mode, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, ResolveConfined(dir, confinement));
  return MkdirAll(resolved, mode);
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
                               mode_t mode) {
  return writeAtomic(path, fill, mode, mode, Confinement::UserOwn());
}

Status WriteFileAtomicOwnerOnly(const std::string& path, std::string_view data) {
  return writeAtomic(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, 0600, 0600,
      Confinement::UserOwn());
}

Status WriteScratchFileOwnerOnly(const std::string& path, std::string_view data) {
  return writeAtomic(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, 0600, 0600,
      Confinement::UserOwn(), {}, false);
}

Status RewriteInPlace(const std::string& path, std::string_view data, mode_t new_mode, size_t cap,
                      const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, ResolveConfined(path, confinement));
  // The resolved path holds no final link; one planted since is not followed.
  const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
  UniqueFd fd(::open(resolved.c_str(), flags));
  if (!fd.valid() && errno == ENOENT) fd = UniqueFd(::open(resolved.c_str(), flags | O_CREAT | O_EXCL, new_mode));
  if (!fd.valid()) return errnoError("open", path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errnoError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return SystemError(fmt::format("refusing to write {}: it is {}", path, KindOf(st.st_mode)), 0);
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return errnoError("fcntl", path, errno);
  Result<std::string> old = ReadBoundedFrom(fd.get(), path, cap);
  if (!old.ok()) {
    if (ErrnoOf(old.error()) == EFBIG) {
      return SystemError(fmt::format("refusing to replace {}: larger than {} bytes", path, cap), EFBIG);
    }
    return old.error();
  }
  Status written = replaceContents(fd.get(), data, path);
  if (written.ok()) written = ::close(fd.release()) == 0 ? OkStatus() : Status(errnoError("close", path, errno));
  if (written.ok()) return OkStatus();
  if (!fd.valid()) return written;  // closing failed: the bytes are on their way
  Status restored = replaceContents(fd.get(), *old, path);
  if (restored.ok()) {
    return WrapText(written.error(), fmt::format("{} (the previous contents were restored)", written.error().Message()));
  }
  return WrapText(written.error(), fmt::format("{} (could not restore the previous contents either: {})",
                                               written.error().Message(), restored.error().Message()));
}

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
  return common == ps.size() || !ps[common].starts_with("..");
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace zolva::files
