#include "develop/laptop/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zolva::laptop {

namespace {

class SysError : public ErrorNode {
 public:
  explicit SysError(int code) : code_(code) {}
  std::string Message() const override { return std::strerror(code_); }
  int code() const { return code_; }

 private:
  int code_;
};

Error sysError(int code) { return Error(std::make_shared<SysError>(code)); }

}  // namespace

Result<std::string> readWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError(errno);
  std::string out;
  char buf[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return sysError(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool isNotExist(const Error& err) {
  const auto* sys = err.As<SysError>();
  return sys && sys->code() == ENOENT;
}

std::string processEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

Result<std::string> homeDir(const Getenv& getenv) {
  std::string home = getenv("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return NewError("$HOME is not defined");
}

}  // namespace zolva::laptop
