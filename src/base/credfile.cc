#include "base/credfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace zolva::credfile {

namespace {

Error errnoError(int err) { return NewError(std::strerror(err)); }

// The size of the file now at `path`, read through a no-follow open so
// that a link swapped in after the first look is refused too; -1 when
// there is none.
Result<long long> existingSize(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    if (errno == ELOOP) return Errorf("refusing to write credentials to {}: it is a symbolic link", path);
    return Wrapf(errnoError(errno), "opening {}", path);
  }
  struct stat st;
  int rc = ::fstat(fd, &st);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Wrapf(errnoError(err), "reading {}", path);
  if (!S_ISREG(st.st_mode)) return Errorf("refusing to replace {}: not a regular file", path);
  return static_cast<long long>(st.st_size);
}

}  // namespace

Status Write(const std::string& path, std::string_view contents) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return Errorf("refusing to write credentials to {}: it is a symbolic link", path);
  ZOLVA_ASSIGN_OR_RETURN(long long size, existingSize(path));
  if (size > static_cast<long long>(kMaxSize))
    return Errorf("refusing to replace {}: larger than {} bytes", path, kMaxSize);
  Status s = files::WriteFileAtomicOwnerOnly(path, contents);
  if (!s.ok()) return Wrapf(s.error(), "writing {}", path);
  return OkStatus();
}

}  // namespace zolva::credfile
