#include "libraries/verify/child_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/user_folder.h"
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

// What keeps the tool, asked in the folder `dir`, from reading files in and
// above it that start code or point it elsewhere (jsexec::NoProjectCodeEnv);
// and for Yarn Berry no .yarnrc.yml at all (its plugins are code), by a
// file name that lies nowhere, and for pnpm `dir` as its workspace, so it
// looks for no pnpm-workspace.yaml above it.
std::vector<std::string> confinedTool(const std::string& name, const std::string& dir) {
  std::vector<std::string> env = jsexec::NoProjectCodeEnv(name);
  const std::string unique = dir.substr(dir.rfind('/') + 1);
  if (name == "yarn") env.push_back("YARN_RC_FILENAME=." + unique + ".yml");
  if (name == "pnpm") env.push_back("NPM_CONFIG_WORKSPACE_DIR=" + dir);
  return env;
}

// Yarn Classic reads .yarnrc and .npmrc from its folder and every folder
// above; it is told to read none but the user's own ~/.yarnrc, where a
// cache-folder of theirs lives.
std::vector<std::string> toolArgs(const std::string& name, const std::vector<std::string>& args) {
  if (name != "yarn") return args;
  std::vector<std::string> out = {"--no-default-rc"};
  const char* home = std::getenv("HOME");
  if (home && *home == '/') {
    const std::string own = std::string(home) + "/.yarnrc";
    struct stat st {};
    if (::stat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.insert(out.end(), {"--use-yarnrc", own});
  }
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// The tool was not started: `why` names what was refused.
Error refused(const Error& why) { return WrapText(ErrToolRefused(), why.Message()); }

Error makeFailed(const Error& why) { return NewError("make temporary directory: " + why.Message()); }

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

const Error& ErrToolRefused() {
  static const Error e = NewError("refused");
  return e;
}

std::string ToolFailure(const Error& err, std::string_view asked) {
  if (Is(err, ErrToolNotFound())) return "";
  if (Is(err, ErrToolTimedOut())) return fmt::format("{} timed out", asked);
  if (Is(err, ErrToolRefused())) return fmt::format("{} was not run: {}", asked, err.Message());
  return fmt::format("{} failed: {}", asked, err.Message());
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
  if (Status outside = jsexec::CheckExecutableOutsideProject(executable, boundaries); !outside.ok())
    return refused(outside.error());
  TempDir tmp;
  auto root = files::PrivateTempRoot();
  if (!root.ok()) return files::ErrnoOf(root.error()) == EPERM ? refused(root.error()) : makeFailed(root.error());
  auto made = tempdirs::MakeIn(*root, "zolva-libraries-tool-", files::Confinement::OwnTemporary());
  if (!made.ok()) return makeFailed(made.error());
  tmp.path = *made;
  if (Status own = files::CheckManagerFolder(tmp.path, name); !own.ok()) return refused(own.error());
  const std::vector<std::string> confined = confinedTool(name, tmp.path);
  env.insert(env.end(), confined.begin(), confined.end());
  auto [bounded, cancel] = WithTimeout(ctx, kToolTimeout);
  struct Release {
    CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};
  auto run = jsexec::Run(bounded, {executable, toolArgs(name, args), tmp.path, std::move(env), kToolOutputLimit});
  if (!ctx.Done() && bounded.Done()) return ErrToolTimedOut();
  if (!run.ok()) return run.error();
  if (run->ExitCode != 0) return Errorf("exit status {}", run->ExitCode);
  return std::move(run->Stdout);
}

}  // namespace zolva::analyzer
