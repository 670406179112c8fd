#include "develop/laptop/files.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"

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

// Other tools' settings and credential files: the bounded reader's cap for
// such files, a regular file only. A system failure stays the cause alone;
// a refusal (a pipe, a device, a file past the cap) says what it is.
Result<std::string> readWhole(const std::string& path) {
  Result<std::string> bytes = files::ReadBounded(path, files::kMaxSettingsFileBytes, files::Confinement::UserOwn());
  if (bytes.ok()) return bytes;
  int code = files::ErrnoOf(bytes.error());
  if (code != 0 && code != EFBIG && code != ELOOP) return sysError(code);
  return bytes.error();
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
