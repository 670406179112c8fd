#include "libraries/verify/child_tool.h"

#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/gotext.h"
#include "frame/tempdirs.h"
#include "libraries/lockfile/sandbox.h"

extern char** environ;

namespace zolva::analyzer {

namespace {

constexpr auto kToolTimeout = std::chrono::seconds(10);
constexpr size_t kToolOutputLimit = 64 << 10;

// What a cache-location query needs of the environment; NODE_OPTIONS and the
// like, which load code into the tool, stay behind.
bool keptVariable(std::string_view name) {
  for (std::string_view keep : {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "TMPDIR", "XDG_CACHE_HOME",
                                "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA", "YARN_CACHE_FOLDER", "PNPM_HOME",
                                "npm_config_store_dir", "NPM_CONFIG_STORE_DIR"}) {
    if (name == keep) return true;
  }
  return false;
}

std::vector<std::string> reducedEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view kv(*e);
    if (keptVariable(kv.substr(0, kv.find('=')))) env.emplace_back(kv);
  }
  return env;
}

std::string pathValue(const std::vector<std::string>& env) {
  for (const std::string& kv : env) {
    if (gotext::HasPrefix(kv, "PATH=")) return kv.substr(5);
  }
  return "";
}

struct TempDir {
  std::string path;
  ~TempDir() {
    if (path.empty()) return;
    (void)tempdirs::Remove(path);
  }
};

}  // namespace

const Error& ErrToolNotFound() {
  static const Error e = NewError("executable file not found outside the project");
  return e;
}

const Error& ErrToolTimedOut() {
  static const Error e = NewError("timed out");
  return e;
}

zolva::Result<std::string> RunChildTool(const Context& ctx, const std::string& name,
                                        const std::vector<std::string>& args) {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) return NewError("working directory: " + ec.message());
  ZOLVA_ASSIGN_OR_RETURN(auto boundaries, jsexec::CommandBoundaries(cwd, {}));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> env, jsexec::SanitizePath(reducedEnvironment(), cwd, {}));
  std::string executable;
  for (const std::string& dir : jsexec::SplitPathList(pathValue(env), jsexec::OS::kPosix)) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      executable = candidate;
      break;
    }
  }
  if (executable.empty()) return ErrToolNotFound();
  ZOLVA_RETURN_IF_ERROR(jsexec::CheckExecutableOutsideProject(executable, boundaries));
  TempDir tmp;
  auto made = tempdirs::Make("zolva-libraries-tool-");
  if (!made.ok()) return NewError("make temporary directory: " + made.error().Message());
  tmp.path = *made;
  auto [bounded, cancel] = WithTimeout(ctx, kToolTimeout);
  struct Release {
    CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};
  auto run = jsexec::Run(bounded, {executable, args, tmp.path, std::move(env), kToolOutputLimit});
  if (!ctx.Done() && bounded.Done()) return ErrToolTimedOut();
  if (!run.ok()) return run.error();
  if (run->ExitCode != 0) return Errorf("exit status {}", run->ExitCode);
  return std::move(run->Stdout);
}

}  // namespace zolva::analyzer
