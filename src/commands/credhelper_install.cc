// Installing the helper: a byte copy of this program beside `zolva`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/gotext.h"
#include "base/subprocess.h"
#include "commands/credhelper.h"

namespace zolva::credhelper {

namespace {

Error systemError(int err) { return NewError(std::strerror(err)); }

Status copyAll(int from, int to) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError(errno);
    if (n == 0) return OkStatus();
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return systemError(errno);
      off += w;
    }
  }
}

}  // namespace

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Wrap(systemError(errno), "getting executable location");
  return std::string(buf, static_cast<size_t>(n));
}

Result<std::string> FindOnPath(const std::string& name) {
  Result<std::string> found = subprocess::LookPath(name);
  if (!found.ok()) return Errorf("{} is not on PATH", name);
  return found;
}

Status installCredentialHelper(const std::string& source, const std::string& dir) {
  Result<files::UniqueFd> opened = files::OpenRegular(source, files::Confinement::UserOwn());
  if (!opened.ok()) return Wrap(systemError(files::ErrnoOf(opened.error())), "opening zolva executable");
  int from = opened->release();
  std::string target = dir + "/" + kHelperName;
  // The temporary file is made exclusive under a unique name, so a
  // planted file or link under a guessable name cannot take the write.
  Status s = files::WriteFileAtomicWithMode(
      target, [from](int to, const std::string&) -> Status {
        Status copied = copyAll(from, to);
        if (!copied.ok()) return Wrap(copied.error(), "copying executable");
        return OkStatus();
      },
      0755, files::Confinement::UserOwn());
  ::close(from);
  if (!s.ok()) return Wrapf(s.error(), "installing {}", kHelperName);
  return OkStatus();
}

}  // namespace zolva::credhelper
