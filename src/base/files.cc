#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/gopath.h"

namespace zolva::files {

namespace {

Error errnoError(std::string_view what, const std::string& path, int err) {
  return Errorf("{} {}: {}", what, path, std::strerror(err));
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

// `forced` (when not 0) is the final mode; otherwise an existing file keeps
// its bits and a new one gets `new_mode` less the umask. `flush` waits for
// the disk before the rename.
Status writeAtomic(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                   mode_t new_mode, mode_t forced, std::string_view tempPrefix = {}, bool flush = true) {
  std::filesystem::path target(path);
  std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  std::string tmpl = tempPrefix.empty() ? dir + "/." + target.filename().string() + ".tmp-XXXXXX"
                                        : dir + "/" + std::string(tempPrefix) + "XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return errnoError("create temporary file in", dir, errno);
  struct stat st;
  mode_t mode = forced;
  if (forced == 0 && ::stat(path.c_str(), &st) == 0) {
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
  if (s.ok() && ::rename(tmpl.c_str(), path.c_str()) != 0) s = errnoError("rename to", path, errno);
  if (!s.ok()) ::unlink(tmpl.c_str());
  return s;
}

}  // namespace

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

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode) {
  return WriteFileAtomicWith(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, new_mode);
}

Status WriteFileAtomicPrefixed(const std::string& path, std::string_view data, std::string_view tempPrefix,
                               mode_t new_mode) {
  return writeAtomic(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, new_mode, 0, tempPrefix);
}

Status WriteFileAtomicWith(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                           mode_t new_mode) {
  return writeAtomic(path, fill, new_mode, 0);
}

Status WriteFileAtomicWithMode(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& fill,
                               mode_t mode) {
  return writeAtomic(path, fill, mode, mode);
}

Status WriteFileAtomicOwnerOnly(const std::string& path, std::string_view data) {
  return writeAtomic(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, 0600, 0600);
}

Status WriteScratchFileOwnerOnly(const std::string& path, std::string_view data) {
  return writeAtomic(
      path, [&](int fd, const std::string& tmp) { return writeAll(fd, data, tmp); }, 0600, 0600, {}, false);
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
