/*
 * Builds the command line and environment for a package manager and runs it as a child process,
 * keeping the tail of what it prints. A Plan becomes a Command, and RunDetailed finds the
 * executable, refuses one that belongs to the project, composes the environment and starts the
 * child; Run joins the two streams of that result into one string. The adapter for the lockfile
 * readers goes the same way but insists on complete output from a detailed runner. The environment
 * is built in a fixed order, filter, merge, roots and search path, as later steps replace what
 * earlier ones left.
 */
#include "libraries/jsremediate/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/subprocess.h"
#include "base/trust_roots.h"
#include "base/user_folder.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/lockfile/sandbox.h"

// POSIX leaves this declaration to the program. The array holds NAME=value strings and ends with a
// null pointer.
extern char** environ;

namespace zolva::jsremediate {

namespace {

// The variables a clean run may take over from its base environment. They are in upper case
// because the filter compares upper-cased names, which lets "http_proxy" through as well. HOME,
// NODE_OPTIONS and the managers' own settings are not listed and so are dropped.
constexpr std::array<std::string_view, 15> kCleanEnvironmentNames = {
    "COMSPEC",       "PATH",        "PATHEXT",      "SYSTEMROOT",          "WINDIR",
    "TMP",           "TMPDIR",      "TEMP",         "SSL_CERT_DIR",        "SSL_CERT_FILE",
    "NODE_EXTRA_CA_CERTS", "OPENSSL_CONF", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"};

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// An absent base means this process's environment, while a present but empty one means no
// variables. The result may refer to storage, which therefore has to outlive it.
const std::vector<std::string>& baseOrProcess(const std::optional<std::vector<std::string>>& base,
                                              std::vector<std::string>* storage) {
  if (base) return *base;
  *storage = processEnvironment();
  return *storage;
}

// Works on the text of the path and leaves symlinks alone: from /work, "app/../lib" becomes
// "/work/lib". An empty path becomes the working directory.
Result<std::string> absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return gopath::Clean(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return NewError(std::strerror(errno));
  return gopath::Clean(std::string(cwd) + "/" + path);
}

std::string joinRoot(const std::string& root, std::string_view name) { return gopath::Clean(root + "/" + std::string(name)); }

std::string upperName(std::string_view entry) { return gotext::ToUpper(entry.substr(0, entry.find('='))); }

}  // namespace

// With no file of roots configured the environment is returned unchanged. Otherwise the variables
// set here replace those of the same name, NODE_OPTIONS included.
Result<std::vector<std::string>> trustingRunRoots(std::vector<std::string> env,
                                                  const std::vector<std::string>& settings) {
  ZOLVA_ASSIGN_OR_RETURN(const std::string file, trustroots::FileForChild());
  if (file.empty()) return env;
  // Node adds the certificates of this variable to its own roots, which would widen the trust
  // beyond the one file. It has to be erased, as merging only replaces names that are set again.
  std::erase_if(env, [](const std::string& entry) { return upperName(entry) == "NODE_EXTRA_CA_CERTS"; });
  // Node's own store becomes OpenSSL's, which reads the file and, in place
  // of the system's folder, one that holds nothing: corepack's download
  // and pnpm 11 take no file of roots of their own. Bun reads both
  // variables; Deno reads them from its "system" store.
  std::vector<std::string> roots = {
      "SSL_CERT_FILE=" + file,
      fmt::format("SSL_CERT_DIR={}", trustroots::kNoFolder),
      "NODE_OPTIONS=--use-openssl-ca",
      "DENO_TLS_CA_STORE=system",
  };
  // Points the manager's own settings at the same file, for managers that don't go by the general
  // variables.
  for (const std::string& setting : settings) roots.push_back(setting + "=" + file);
  return mergeEnvironment(env, roots);
}

// Lets the buffer grow to twice the limit before cutting, so that bytes aren't moved on every
// write. With a limit of 100, two chunks of 90 are held as 180; a third of 30 makes 210, and the
// front is cut to leave the last 100.
void tailBuffer::Write(std::string_view chunk) {
  // A chunk that fills the limit by itself pushes out everything before it, so only its own tail
  // is copied.
  if (chunk.size() >= limit_) {
    data_.assign(chunk.substr(chunk.size() - limit_));
    truncated_ = true;
    return;
  }
  data_.append(chunk);
  if (data_.size() > limit_) truncated_ = true;
  if (data_.size() > 2 * limit_) data_.erase(0, data_.size() - limit_);
}

// The buffer may hold up to twice the limit between cuts, so the final trim happens here.
std::string tailBuffer::Bytes() const {
  return data_.size() > limit_ ? data_.substr(data_.size() - limit_) : data_;
}

// Adds the child's cleaned output behind the error's message. When nothing is left after cleaning,
// the error is returned as it is, without a dangling colon.
Error WithChildWords(const Error& err, std::string_view output) {
  const std::string said = style::ChildText(output);
  return said.empty() ? err : WrapText(err, err.Message() + ": " + said);
}

std::vector<std::string> cleanEnvironment(const std::optional<std::vector<std::string>>& base) {
  std::vector<std::string> storage;
  std::vector<std::string> out;
  for (const std::string& entry : baseOrProcess(base, &storage)) {
    size_t eq = entry.find('=');
    // An entry without "=" has no name to compare and is dropped.
    if (eq == std::string::npos) continue;
    const std::string name = gotext::ToUpper(std::string_view(entry).substr(0, eq));
    for (std::string_view allowed : kCleanEnvironmentNames)
      if (name == allowed) {
        // The entry is kept as it was spelled; only the comparison ignores case.
        out.push_back(entry);
        break;
      }
  }
  return out;
}

// Names are compared without regard to case and the last entry wins, in the place of the first:
// "Path=/a" overridden by "PATH=/b" leaves the single entry "PATH=/b". The two spellings of npm's
// userconfig in managerCommand therefore end as one, the lower-case one.
std::vector<std::string> mergeEnvironment(const std::optional<std::vector<std::string>>& base,
                                          const std::vector<std::string>& overrides) {
  std::vector<std::string> storage;
  std::vector<std::string> out;
  std::vector<std::string> names;  // upper-cased, parallel to out
  auto add = [&](const std::string& entry) {
    size_t eq = entry.find('=');
    // Entries without a name are dropped, whether "=" is missing or comes first.
    if (eq == std::string::npos || eq == 0) return;
    const std::string name = gotext::ToUpper(std::string_view(entry).substr(0, eq));
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) {
        out[i] = entry;
        return;
      }
    names.push_back(name);
    out.push_back(entry);
  };
  // The base must go in before the overrides, because a later entry replaces an earlier one.
  for (const std::string& entry : baseOrProcess(base, &storage)) add(entry);
  for (const std::string& entry : overrides) add(entry);
  return out;
}

// Tests the executable twice against the project's boundary, as written and with symlinks
// resolved. Either test alone would miss a case: a link inside the project that points outside, or
// a link outside that points in.
Status validateExecutablePath(const std::string& root, const std::string& executable) {
  if (executable.empty() || executable[0] != '/')
    return notRepresentable("executable {} did not resolve to an absolute path", gotext::Quote(executable));
  auto absRoot = absolute(root);
  if (!absRoot.ok()) return Wrapf(absRoot.error(), "resolve command root {}", root);
  ZOLVA_ASSIGN_OR_RETURN(std::string boundary, jsexec::BoundaryRoot(*absRoot));
  const std::string cleanExe = gopath::Clean(executable);
  if (jsexec::pathWithinRoot(cleanExe, gopath::Clean(boundary), jsexec::OS::kPosix))
    return notRepresentable("refuse to execute project-local package manager {}", executable);
  // The boundary is resolved too, since a resolved path can only be compared with a resolved one.
  // If /home/me/app is a link to /data/app, an executable below /data/app would otherwise seem to
  // lie outside.
  auto resolvedBoundary = jsexec::ResolvedBoundaryRoot(boundary);
  if (!resolvedBoundary.ok()) return Wrapf(resolvedBoundary.error(), "resolve command root symlinks {}", boundary);
  char buf[PATH_MAX];
  // realpath also fails for a file that doesn't exist, so a missing executable ends here with its
  // reason.
  if (::realpath(cleanExe.c_str(), buf) == nullptr)
    return Errorf("resolve executable symlinks {}: {}", executable, std::strerror(errno));
  if (jsexec::pathWithinRoot(buf, *resolvedBoundary, jsexec::OS::kPosix))
    return notRepresentable("refuse to execute package manager resolved inside the project at {}", buf);
  return OkStatus();
}

// Resets the output first, so an error before the start leaves it empty. An error from the child
// itself comes back together with what it printed.
Error ExecRunner::RunDetailed(const Context& ctx, const std::string& dir, const Command& command,
                              CommandOutput* output) {
  *output = CommandOutput{};
  ZOLVA_ASSIGN_OR_RETURN(const std::string executable, jsexec::FindManager(command.Name, dir));
  if (Status st = validateExecutablePath(dir, executable); !st.ok())
    return Wrapf(st.error(), "resolve executable {}", command.Name);
  // A run in another folder than the source project has two places an executable must not come
  // from. The second check is skipped when both paths are the same.
  if (!command.sourceRoot.empty() && gopath::Clean(command.sourceRoot) != gopath::Clean(dir))
    if (Status st = validateExecutablePath(command.sourceRoot, executable); !st.ok())
      return Wrapf(st.error(), "resolve executable {} against source project", command.Name);

  // Every manager reads what it finds by name in the folders above its own
  // (package.json and its workspaces, lockfiles, rc and workspace files):
  // it starts only where no other user could have left one.
  if (Status st = files::CheckManagerFolder(dir, command.Name); !st.ok()) return st.error();

  // A clean run takes only the listed names from the base, and any other run takes all of it; the
  // command's own variables win in both.
  std::vector<std::string> env =
      command.CleanEnv ? mergeEnvironment(cleanEnvironment(Env), command.Env) : mergeEnvironment(Env, command.Env);
  // The roots go in after the merge, so neither the base nor the command can point the manager at
  // other certificates.
  if (command.CleanEnv) {
    Result<std::vector<std::string>> trusting = trustingRunRoots(std::move(env), command.RootsSettings);
    if (!trusting.ok()) return Wrapf(trusting.error(), "start {}", command.Name);
    env = std::move(*trusting);
  }
  std::vector<std::string> extraRoots;
  if (!command.sourceRoot.empty()) extraRoots.push_back(command.sourceRoot);
  // Comes last so that it works on the search path the child will really get, with the source
  // project named as a further root.
  auto sanitized = jsexec::SanitizePath(env, dir, extraRoots);
  if (!sanitized.ok()) return Wrapf(sanitized.error(), "sanitize executable search path");

  // Each stream has its own buffer and limit, so a flood of warnings can't push the results out of
  // stdout.
  tailBuffer out(command.CaptureLimit), err(command.CaptureLimit);
  // The package manager's words reach the terminal cleaned, as a server's
  // do.
  std::optional<printable::CleanedStream> passOut, passErr;
  // With CaptureOnly set these stay empty, and the sink then writes to the buffers alone.
  if (!command.CaptureOnly && Stdout) passOut.emplace(*Stdout);
  if (!command.CaptureOnly && Stderr) passErr.emplace(*Stderr);
  jsexec::Command child;
  child.Program = executable;
  child.Args = command.Args;
  child.Dir = dir;
  child.Env = std::move(*sanitized);
  // The buffers take the bytes as they come, and only the copy for the terminal is cleaned. Stream
  // 1 is stdout; anything else counts as stderr.
  auto sink = [&](int stream, std::string_view chunk) {
    tailBuffer& buffer = stream == 1 ? out : err;
    buffer.Write(chunk);
    std::optional<printable::CleanedStream>& pass = stream == 1 ? passOut : passErr;
    if (pass) pass->Write(chunk);
  };
  auto run = jsexec::Run(ctx, child, sink);
  if (passOut) passOut->Flush();
  if (passErr) passErr->Flush();
  // Filled in before the result is looked at, because callers quote stderr when the child has
  // failed.
  output->Stdout = out.Bytes();
  output->Stderr = err.Bytes();
  output->StdoutTruncated = out.Truncated();
  output->StderrTruncated = err.Truncated();
  return run.ok() ? Error() : run.error();
}

// Puts all of stdout before all of stderr, so the order in which the lines were printed is lost. A
// newline is added only where stdout doesn't end with one: "a" and "b" give "a\nb".
Error ExecRunner::Run(const Context& ctx, const std::string& dir, const Command& command, std::string* output) {
  CommandOutput detailed;
  Error err = RunDetailed(ctx, dir, command, &detailed);
  output->clear();
  // The marker goes in front because the buffer keeps the tail, so the missing part is the
  // beginning.
  if (detailed.StdoutTruncated) output->append(kStdoutTruncatedMarker);
  output->append(detailed.Stdout);
  if (!detailed.Stderr.empty()) {
    if (!output->empty() && output->back() != '\n') output->push_back('\n');
    if (detailed.StderrTruncated) output->append(kStderrTruncatedMarker);
    output->append(detailed.Stderr);
  }
  return err;
}

namespace {

// Each manager's own setting for a file of roots to trust alone, measured
// with npm 11, pnpm 10 and Yarn 1.22 and 4: npm and pnpm 10 read
// npm_config_cafile over a global npmrc's, Yarn 1 YARN_CAFILE over its rc
// files' and npm's, Yarn Berry YARN_HTTPS_CA_FILE_PATH, and refuses
// YARN_CAFILE. pnpm 11 reads no setting of the environment.
std::vector<std::string> managerRootsSettings(const std::string& name, ManagerVariant variant) {
  if (name == "npm" || name == "pnpm") return {"npm_config_cafile"};
  if (name == "yarn") return {variant == ManagerVariant::kYarnClassic ? "YARN_CAFILE" : "YARN_HTTPS_CA_FILE_PATH"};
  // Other managers get no setting of their own and rely on the general variables from
  // trustingRunRoots.
  return {};
}

}  // namespace

Command managerCommand(const std::string& name, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const Plan& plan) {
  const std::string root = gopath::Clean(plan.Root);
  // Without a separate source project the run folder stands in for it, which makes RunDetailed
  // skip its second check when started there.
  const std::string source = plan.sourceRoot.empty() ? root : gopath::Clean(plan.sourceRoot);
  Command c;
  // Home, configuration and cache folders all lie below the run folder, so the manager doesn't
  // pick up the user's own settings from their usual places and keeps its files there.
  c.Env = {
      "HOME=" + root,
      "USERPROFILE=" + root,
      "APPDATA=" + joinRoot(root, ".config"),
      "LOCALAPPDATA=" + joinRoot(root, ".local"),
      "XDG_CACHE_HOME=" + joinRoot(root, ".cache"),
      "XDG_CONFIG_HOME=" + joinRoot(root, ".config"),
      "COREPACK_HOME=" + joinRoot(root, ".corepack"),
      "COREPACK_ENABLE_DOWNLOAD_PROMPT=0",
      "COREPACK_DEFAULT_TO_LATEST=0",
      "DENO_DIR=" + joinRoot(root, ".deno"),
      "BUN_INSTALL_CACHE_DIR=" + joinRoot(root, ".bun-cache"),
      "NPM_CONFIG_USERCONFIG=" + joinRoot(root, ".npmrc"),
      "npm_config_userconfig=" + joinRoot(root, ".npmrc"),
      "NO_COLOR=1",
  };
  // The order matters, since the last entry for a name wins: the caller's variables can replace
  // the defaults above, but not the settings added below against running project code.
  c.Env.insert(c.Env.end(), env.begin(), env.end());
  const std::vector<std::string> noProjectCode = jsexec::NoProjectCodeEnv(name);
  c.Env.insert(c.Env.end(), noProjectCode.begin(), noProjectCode.end());
  c.RootsSettings = managerRootsSettings(name, plan.Variant);
  if (name == "yarn") {
    c.Env.push_back("YARN_ENABLE_SCRIPTS=false");
    // Yarn Berry reads its settings from a file of this name in place of .yarnrc.yml, so the
    // project's own file isn't read under its usual name.
    c.Env.push_back("YARN_RC_FILENAME=" + (plan.yarnRCFilename.empty() ? std::string(".zolva-yarnrc.yml") : plan.yarnRCFilename));
  }
  if (name == "pnpm") {
    for (const char* e : {"npm_config_pm_on_fail=ignore", "pnpm_config_pm_on_fail=ignore", "pnpm_config_runtime_on_fail=ignore"})
      c.Env.emplace_back(e);
    // The run folder is the workspace: pnpm looks for no
    // pnpm-workspace.yaml (nor its .npmrc) above it, where another user
    // may have left one.
    c.Env.push_back("NPM_CONFIG_WORKSPACE_DIR=" + root);
  }
  c.Name = name;
  c.Args = args;
  // npm looks above its project for a package.json whose workspaces take
  // it in, and then works from there (that folder's .npmrc included),
  // unless its prefix is given on the command line.
  if (name == "npm") c.Args.insert(c.Args.end(), {"--prefix", root});
  c.CaptureLimit = 0;
  c.CleanEnv = true;
  c.CaptureOnly = true;
  c.sourceRoot = source;
  const std::string version = gotext::TrimSpace(plan.ManagerVersion);
  if ((name == "yarn" || name == "pnpm") && gotext::HasPrefix(version, name + "@")) {
    c.Name = "corepack";
    c.Args.insert(c.Args.begin(), version);
  }
  return c;
}

// Builds a minimal plan with just the two folders, so a lockfile reader's command gets the same
// isolation as a remediation run.
Result<jslockfile::CommandOutput> jslockfileRunner::Output(const Context& ctx, const std::string& dir,
                                                           const std::string& name,
                                                           const std::vector<std::string>& args) {
  Plan plan;
  plan.Root = dir;
  plan.sourceRoot = sourceRoot_;
  Command command = managerCommand(name, args, {}, plan);
  command.CaptureLimit = kLockfileReaderCaptureLimit;
  command.CaptureOnly = true;
  // Only a detailed runner keeps the streams apart and reports truncation; any other takes the
  // path at the end.
  if (auto* detailed = dynamic_cast<DetailedRunner*>(runner_)) {
    CommandOutput out;
    Error err = detailed->RunDetailed(ctx, dir, command, &out);
    // Tested before the child's error: the buffer keeps only the tail, and half a document must
    // not reach the parser as if it were whole.
    if (out.StdoutTruncated || out.StderrTruncated)
      return Errorf("{} output exceeded {} bytes", name, kLockfileReaderCaptureLimit);
    // The codec reports only the error: keep what the manager said.
    if (err) return WithChildWords(err, out.Stderr);
    return jslockfile::CommandOutput{std::move(out.Stdout), std::move(out.Stderr)};
  }
  std::string combined;
  if (Error err = runner_->Run(ctx, dir, command, &combined)) return WithChildWords(err, combined);
  // Both streams are already joined here, so the whole text is returned as stdout and stderr stays
  // empty.
  return jslockfile::CommandOutput{std::move(combined), ""};
}

}  // namespace zolva::jsremediate
