/*
 * Replaces a credential file's contents through one open descriptor: open and check the file,
 * restrict its mode, read the old contents, write the new ones, close. The two public writers
 * differ only in whether a link at the path is refused or followed. Errors keep the system's
 * reason and gain the path once on the way out.
 */
#include "base/credfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace zolva::credfile {

namespace {

Error errnoError(int err) { return files::SystemError(std::strerror(err), err); }

// Opens (or creates, owner-only from its first moment) the file for
// reading and writing without blocking on a pipe or device in its place;
// anything but a regular file is refused.
Result<files::UniqueFd> openFile(const std::string& path, const files::Confinement& confinement) {
  Result<files::UniqueFd> opened =
      files::CreateConfined(path, O_RDWR | O_NONBLOCK | O_NOCTTY, 0600, confinement);
  if (!opened.ok()) {
    int err = files::ErrnoOf(opened.error());
    // ELOOP means a link at the path only when final links are not followed; otherwise it falls
    // through to the system's own reason.
    if (err == ELOOP && !confinement.followsFinalLink())
      return NewError("refusing to write credentials through a symbolic link");
    // Passed on whole, since reducing it to an error number would lose the wording of the refusal.
    if (err == EXDEV) return opened.error();
    // An error without a number is given as EIO, because number 0 would read as success.
    return errnoError(err == 0 ? EIO : err);
  }
  files::UniqueFd fd = std::move(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errnoError(errno);
  if (!S_ISREG(st.st_mode)) return Errorf("it is {}, not a regular file", files::KindOf(st.st_mode));
  // Non-blocking mode was needed only for the open; it is cleared once the file is known to be
  // regular.
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return errnoError(errno);
  return fd;
}

Status rewrite(const files::UniqueFd& file, const std::string& path, std::string_view contents) {
  const int fd = file.get();
  // The mode given at creation does not affect an existing file, so it is narrowed here, before
  // any new contents go in.
  if (Status owner = files::SetModeOfOpen(file, 0600, path); !owner.ok())
    return Wrapf(errnoError(files::ErrnoOf(owner.error())), "restricting access to {}", path);
  // The old contents must be in memory before the first byte is written, as they are what a failed
  // write restores. A file past kMaxSize is therefore refused while still untouched.
  Result<std::string> old = files::ReadBoundedFrom(fd, path, kMaxSize);
  if (!old.ok()) {
    if (files::ErrnoOf(old.error()) == EFBIG) return Errorf("refusing to replace {}: larger than {} bytes", path, kMaxSize);
    return Wrapf(old.error(), "reading {}", path);
  }
  const files::InPlaceWrite w = files::ReplaceInPlace(fd, *old, contents, path);
  if (w.written.ok()) return OkStatus();
  // The system's reason alone: the message names the path once.
  const Error written = errnoError(files::ErrnoOf(w.written.error()));
  if (w.restored.ok()) {
    return WrapText(written, fmt::format("writing {}: {} (the previous contents were restored)", path, written.Message()));
  }
  return WrapText(written, fmt::format("writing {}: {} (could not restore the previous contents either: {})", path,
                                       written.Message(), errnoError(files::ErrnoOf(w.restored.error())).Message()));
}

Status write(const std::string& path, std::string_view contents, const files::Confinement& confinement) {
  Result<files::UniqueFd> fd = openFile(path, confinement);
  if (!fd.ok()) return Wrapf(fd.error(), "opening {}", path);
  Status s = rewrite(*fd, path, contents);
  // Closed by hand because a close can report a write failure that a destructor would have no way
  // to return. release() gives up ownership first, so the descriptor is not closed twice; if the
  // rewrite failed too, both errors are kept.
  if (::close(fd->release()) != 0) {
    Error closing = Wrapf(errnoError(errno), "closing {}", path);
    return s.ok() ? Status(closing) : Status(Join({s.error(), closing}));
  }
  return s;
}

}  // namespace

Status RefuseLink(const std::string& path) {
  struct stat st;
  // A failed lstat counts as no link: a missing file is about to be created, and other failures
  // are left for the open to report.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return Errorf("refusing to write credentials to {}: it is a symbolic link", path);
  return OkStatus();
}

Status Write(const std::string& path, std::string_view contents, const files::Confinement& confinement) {
  ZOLVA_RETURN_IF_ERROR(RefuseLink(path));
  // The check above looks at the path only once, so the open is also told not to follow a final
  // link.
  return write(path, contents, confinement.NoFinalLink());
}

Status WriteFollowingSymlinks(const std::string& path, std::string_view contents, const files::Confinement& confinement) {
  return write(path, contents, confinement);
}

}  // namespace zolva::credfile
