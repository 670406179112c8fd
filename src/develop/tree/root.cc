/*
 * Opens, examines and lists files beneath one directory handle. The methods that take a name go
 * through Root::open, which picks the resolving helper and turns a failure into a PathError, whose
 * number ErrnoOf and IsNotExist read back. Lstat, Stat and Readlink then ask the descriptor, not
 * the name again, so a rename in between cannot swap the entry. OpenUnchanged compares an opened
 * file with an earlier listing, and ReadAtMost reads from an open one.
 */
#include "develop/tree/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zolva::tree {

std::string PathError::Message() const { return fmt::format("{} {}: {}", op_, path_, std::strerror(err_)); }

int ErrnoOf(const Error& err) {
  const PathError* p = err.As<PathError>();
  return p ? p->err() : 0;
}

bool IsNotExist(const Error& err) { return ErrnoOf(err) == ENOENT; }

File& File::operator=(File&& o) noexcept {
  // Without this test, assigning a File to itself would close its descriptor and lose it.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

Error pathError(const char* op, std::string_view path, int err) {
  return Error(std::make_shared<PathError>(op, std::string(path), err));
}

std::string relName(std::string_view rel) { return rel.empty() ? std::string(".") : std::string(rel); }

}  // namespace

Result<Root> Root::Open(const std::string& dir) {
  Result<files::ConfinedDir> handle = files::ConfinedDir::OpenFollowingInnerLinks(dir);
  if (!handle.ok()) return pathError("open", dir, files::ErrnoOf(handle.error()));
  return Root(dir, std::move(*handle));
}

// Every name is resolved beneath the root's descriptor by the files
// helpers: links only while they stay inside, the last one as asked.
Result<File> Root::open(std::string_view rel, int flags, bool follow, const char* op) const {
  // An empty name means the root, opened as a directory; flags and follow have no say there.
  std::string name = relName(rel);
  Result<files::UniqueFd> fd = name == "." ? handle_.OpenDir(".")
                               : follow    ? handle_.OpenFollowing(name, flags)
                                           : handle_.OpenFile(name, flags);
  if (!fd.ok()) return pathError(op, name, files::ErrnoOf(fd.error()));
  // Read only: what it was opened as matters no more.
  return File(fd->release());
}

Result<struct stat> Root::Lstat(std::string_view rel) const {
  // O_PATH gives a descriptor for the entry without opening it for reading, so no read permission
  // on it is needed and a link itself can be examined.
  ZOLVA_ASSIGN_OR_RETURN(File f, open(rel, O_PATH, false, "lstat"));
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return pathError("lstat", relName(rel), errno);
  return st;
}

Result<struct stat> Root::Stat(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(File f, open(rel, O_PATH, true, "stat"));
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return pathError("stat", relName(rel), errno);
  return st;
}

Result<std::string> Root::Readlink(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(File f, open(rel, O_PATH, false, "readlink"));
  std::string buf(4096, '\0');
  for (;;) {
    // The empty name makes readlinkat read the link the descriptor stands for. It reports no
    // truncation, so a completely filled buffer may hold a cut target: 4096 bytes lead to another
    // try with 8192.
    ssize_t n = ::readlinkat(f.fd(), "", buf.data(), buf.size());
    if (n < 0) return pathError("readlink", relName(rel), errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Result<File> Root::OpenRead(std::string_view rel, bool follow) const {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. OpenUnchanged
  // clears it once the file is known to be regular.
  return open(rel, O_RDONLY | O_NONBLOCK, follow, "open");
}

Result<std::vector<DirEntry>> Root::ReadDir(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(File f, open(rel, O_RDONLY | O_DIRECTORY, false, "open"));
  // closedir closes the descriptor it was given and f closes its own, so the stream gets a
  // duplicate.
  int dup = ::fcntl(f.fd(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return pathError("open", relName(rel), errno);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int e = errno;
    ::close(dup);
    return pathError("open", relName(rel), e);
  }
  std::vector<DirEntry> out;
  errno = 0;
  while (struct dirent* de = ::readdir(d)) {
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = std::string(name);
    // Looked up from the open directory, so renaming a parent does not lead elsewhere.
    if (::fstatat(::dirfd(d), de->d_name, &e.info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      int err = errno;
      ::closedir(d);
      return pathError("lstat", relName(rel) + "/" + e.name, err);
    }
    out.push_back(std::move(e));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return pathError("readdirent", relName(rel), err);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<Opened> OpenUnchanged(const Root& root, std::string_view rel, const struct stat& listed) {
  Result<File> f = root.OpenRead(rel, false);
  // A link in the file's place: the name no longer leads to what was listed.
  if (!f && ErrnoOf(f.error()) == ELOOP) return NewError(kReplaced);
  if (!f) return f.error();
  Opened o{std::move(*f), {}};
  if (::fstat(o.file.fd(), &o.info) != 0) return pathError("stat", rel, errno);
  // Checked on the descriptor that is handed back, not on the name. Size and times are not
  // compared: a file rewritten in place passes, and info holds its new values.
  if (!S_ISREG(o.info.st_mode) || o.info.st_dev != listed.st_dev || o.info.st_ino != listed.st_ino) {
    return NewError(kReplaced);
  }
  int flags = ::fcntl(o.file.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(o.file.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return o;
}

// Reads on from the descriptor's offset. With max 100000 the first read asks for 65536 bytes and,
// if filled, the next for 34464. A result of exactly max bytes does not tell whether more follow.
Result<std::string> ReadAtMost(const File& f, size_t max) {
  std::string out;
  char buf[65536];
  while (out.size() < max) {
    size_t want = std::min(sizeof(buf), max - out.size());
    ssize_t n = ::read(f.fd(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", "", errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace zolva::tree
