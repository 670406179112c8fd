#include "base/subprocess.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <functional>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "base/acting_as.h"
#include "base/child_identity.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/sigpipe.h"

extern char** environ;

namespace zolva::subprocess {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close() {
    for (int& f : fd)
      if (f >= 0) ::close(f), f = -1;
  }
};

// Go's exec.ExitError text.
class ExitError : public ErrorNode {
 public:
  explicit ExitError(int status) : status_(status) {}
  std::string Message() const override {
    if (status_ > 128) {
      const char* name = ::strsignal(status_ - 128);
      std::string text = name ? name : "signal " + std::to_string(status_ - 128);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return "signal: " + text;
    }
    return "exit status " + std::to_string(status_);
  }
  int status() const { return status_; }

 private:
  int status_;
};

// The inherited environment with `edits` laid over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& edits) {
  std::vector<std::string> env;
  std::map<std::string, size_t> at;
  auto keyOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto [it, fresh] = at.emplace(keyOf(entry), env.size());
    if (fresh) env.push_back(entry);
    else env[it->second] = entry;
  }
  for (const std::string& edit : edits) {
    std::string key = keyOf(edit);
    auto it = at.find(key);
    bool remove = edit.find('=') == std::string::npos;
    if (it != at.end()) {
      env[it->second] = remove ? std::string() : edit;
    } else if (!remove) {
      at.emplace(key, env.size());
      env.push_back(edit);
    }
  }
  std::erase(env, std::string());
  return env;
}

std::vector<std::string> inheritedEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A started child until it is reaped: the context's end sends SIGTERM
// (to its group when it leads one), SIGKILL follows after the grace. Its
// exit is noticed without reaping it, so that its process ID, and the
// group's, stay ours to signal until Wait.
class Child {
 public:
  Child(pid_t pid, const Streams& io) : pid_(pid), io_(io) {}

  // Signals the child as the context and the grace require.
  void Watch() {
    if (io_.ctx && !terminated_ && io_.ctx->Done()) {
      signal(SIGTERM);
      termAt_ = Clock::now();
      terminated_ = true;
    }
    if (terminated_ && !killed_ && !exited_ && Clock::now() - termAt_ >= io_.killGrace) Kill();
  }
  void Kill() {
    if (!killed_ && !exited_) signal(SIGKILL);
    killed_ = true;
  }
  bool Exited() {
    if (exited_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
      exited_ = true;
    return exited_;
  }
  bool Cancelled() const { return terminated_; }
  bool Killed() const { return killed_ || terminated_; }

  // Waits for the child to end (still signalling it when the context ends),
  // sweeps a stopped group of what is left of it, and reaps the child: its
  // exit status, or 128 + the signal that ended it.
  Result<int> Wait() {
    // A child that closed its pipes is usually about to exit: look again
    // soon, then less often, so a short-lived one is reaped without a long
    // sleep.
    useconds_t pause = 100;
    while (!Exited()) {
      if (!io_.ctx) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno != EINTR) return NewError(std::string("wait: ") + std::strerror(errno));
        continue;
      }
      Watch();
      ::usleep(pause);
      pause = std::min<useconds_t>(pause * 2, 5000);
    }
    if (Cancelled() && io_.ownProcessGroup) ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return NewError(std::string("wait: ") + std::strerror(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

 private:
  void signal(int sig) const { ::kill(io_.ownProcessGroup ? -pid_ : pid_, sig); }

  pid_t pid_;
  const Streams& io_;
  // When SIGTERM went out, once it has.
  Clock::time_point termAt_{};
  bool terminated_ = false;
  bool killed_ = false;
  bool exited_ = false;
};

}  // namespace

std::string OutputTooLarge::Message() const {
  return "its " + stream_ + " is over " + std::to_string(limit_) + " bytes";
}

namespace {

// posix_spawn of `program` as `spec` says, with the calling thread's
// credentials, which the child takes, and `mask` (when set) its signal
// mask in place of the thread's.
Result<pid_t> spawnWith(const Program& program, const SpawnSpec& spec, char* const* argv, char* const* envp,
                        const sigset_t* mask = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, spec.in, 0);
  posix_spawn_file_actions_adddup2(&actions, spec.out, 1);
  posix_spawn_file_actions_adddup2(&actions, spec.err, 2);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.dir.c_str());
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  // The signals this program ignores for its own writes act by default in
  // the child, as they would started from a shell.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attrs, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (mask) {
    flags |= POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setsigmask(&attrs, mask);
  }
  if (spec.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attrs, 0);
  }
  posix_spawnattr_setflags(&attrs, flags);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.path().c_str(), &actions, &attrs, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attrs);
  if (rc != 0) return files::SystemError(std::strerror(rc), rc);
  return pid;
}

// Run as root on a folder of the account it acts for, or from a program
// of theirs, the child is that account: what it runs (a package's
// scripts, a shim first on PATH) never runs as root.
std::optional<files::ActedAccount> childAccount(const Program& program, const SpawnSpec& spec) {
  std::optional<files::ActedAccount> account = files::ChildAccount(program.path(), spec.dir);
  if (!account && !spec.actsOn.empty())
    account = files::AccountActedFor(spec.actsOn, files::Step::kInside, false).account;
  return account;
}

// Whether the calling thread can reach `path`, or the folder it would be
// made in: false only where the way to it is closed to the thread, or the
// folder it names is one the thread may not enter (root's 0700 TMPDIR).
bool threadReaches(std::string path) {
  while (path.size() > 1) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode) || ::access(path.c_str(), X_OK) == 0;
    if (errno != ENOENT) return errno != EACCES;
    path = gopath::Dir(path);
  }
  return true;
}

// Root's credentials, which a child started for another account is not
// handed: a variable whose name (in any case) holds one of the words
// below, or one of the parts between its underscores below, and root's
// git configuration given by the environment (GIT_CONFIG_COUNT with its
// keys and values, GIT_CONFIG_PARAMETERS), unless it is kept for the
// program started, and that program is root's own copy, not one the
// account can change. Every other value loses the user and password of
// each URL in it (a proxy's, an index's), so the way stays as root set it
// and the secret does not go with it.
constexpr std::string_view kCredentialWords[] = {"TOKEN",      "SECRET",  "PASSWORD", "PASSWD",  "PASSPHRASE",
                                                 "CREDENTIAL", "COOKIE",  "PRIVATE",  "APIKEY",  "SSHPASS",
                                                 "WEBHOOK"};
constexpr std::string_view kCredentialParts[] = {"AUTH", "KEY", "PASS", "PWD", "PAT", "JWT"};
constexpr std::string_view kPackageManagers[] = {"npm", "npx", "pnpm", "yarn", "bun", "corepack"};
constexpr std::string_view kZolvaHelper[] = {"docker-credential-zvr"};
constexpr std::string_view kEcrHelper[] = {"docker-credential-ecr-login"};
constexpr std::string_view kAcrHelper[] = {"docker-credential-acr-env"};
// The names (a trailing '*': the start of names) kept for their programs.
struct KeptFor {
  std::string_view name;
  std::span<const std::string_view> programs;
};
constexpr KeptFor kKeptFor[] = {
    {"ZOLVA_*", kZolvaHelper},     {"NPM_TOKEN", kPackageManagers},      {"NODE_AUTH_TOKEN", kPackageManagers},
    {"NPM_CONFIG_*", kPackageManagers}, {"YARN_NPM_AUTH_*", kPackageManagers}, {"AWS_*", kEcrHelper},
    {"AZURE_*", kAcrHelper},
};

bool namedBy(std::string_view pattern, std::string_view upper) {
  if (!pattern.empty() && pattern.back() == '*') return gotext::HasPrefix(upper, pattern.substr(0, pattern.size() - 1));
  return upper == pattern;
}

// git's configuration given by the environment, which goes whole or not
// at all: a count whose keys are missing stops git.
bool isGitConfig(std::string_view upper) {
  return upper == "GIT_CONFIG_COUNT" || upper == "GIT_CONFIG_PARAMETERS" || gotext::HasPrefix(upper, "GIT_CONFIG_KEY_") ||
         gotext::HasPrefix(upper, "GIT_CONFIG_VALUE_");
}

bool isCredential(std::string_view upper) {
  if (isGitConfig(upper)) return true;
  for (std::string_view word : kCredentialWords)
    if (upper.find(word) != std::string_view::npos) return true;
  // The shell's own folder variables are no password.
  if (upper == "PWD" || upper == "OLDPWD") return false;
  for (const std::string& part : gotext::Split(upper, "_"))
    if (std::find(std::begin(kCredentialParts), std::end(kCredentialParts), part) != std::end(kCredentialParts))
      return true;
  return false;
}

// Whether the credential `upper` is kept for the program named `base`.
bool keptFor(std::string_view upper, std::string_view base) {
  for (const KeptFor& kept : kKeptFor)
    if (namedBy(kept.name, upper) && std::find(kept.programs.begin(), kept.programs.end(), base) != kept.programs.end())
      return true;
  return false;
}

// `value` without the user and password of each URL in it
// ("https://user:pass@host", "https://TOKEN@host"); a proxy's setting may
// name its host without a scheme ("user:pass@proxy:3128").
bool isProxy(std::string_view upper) { return gotext::HasSuffix(upper, "PROXY") && upper != "NO_PROXY"; }
std::string withoutUserinfo(std::string_view value, bool proxy) {
  const auto authorityEnd = [&](size_t from) { return std::min(value.find_first_of("/?# \t,;", from), value.size()); };
  const auto host = [](std::string_view authority) {
    const size_t at = authority.rfind('@');
    return at == std::string_view::npos ? authority : authority.substr(at + 1);
  };
  if (proxy && value.find("://") == std::string_view::npos) {
    const size_t end = authorityEnd(0);
    return std::string(host(value.substr(0, end))) + std::string(value.substr(end));
  }
  std::string out;
  size_t done = 0;
  for (size_t scheme; (scheme = value.find("://", done)) != std::string_view::npos;) {
    const size_t from = scheme + 3, end = authorityEnd(from);
    out.append(value.substr(done, from - done)).append(host(value.substr(from, end - from)));
    done = end;
  }
  return out.append(value.substr(done));
}

// What a child started for `account` from `program` is handed of
// `environment`: none of root's credentials but those kept for it, a
// proxy's URL without its secret, and nothing that names a place the
// calling thread (which holds the account's identity) cannot reach: a
// TMPDIR or GNUPGHOME under /root, XDG_RUNTIME_DIR=/run/user/0. PATH keeps
// the folders it can reach.
std::vector<std::string> accountEnvironment(const std::vector<std::string>& environment, const Program& program,
                                            const files::ActedAccount& account) {
  const std::string base = program.path().substr(program.path().rfind('/') + 1);
  std::optional<bool> roots;
  // Many variables name the same place (the trust roots' bundle): each is
  // looked at once.
  std::map<std::string, bool, std::less<>> reaches;
  auto reached = [&](const std::string& part) {
    auto [it, fresh] = reaches.try_emplace(part, true);
    if (fresh) it->second = threadReaches(part);
    return it->second;
  };
  std::vector<std::string> kept;
  for (const std::string& entry : environment) {
    const size_t eq = entry.find('=');
    const std::string upper = gotext::ToUpper(std::string_view(entry).substr(0, eq));
    if (isCredential(upper)) {
      if (isGitConfig(upper) || !keptFor(upper, base)) continue;
      if (!roots) roots = !files::ProgramOfAccount(program.path(), account);
      if (*roots) kept.push_back(entry);
      continue;
    }
    const std::string_view given = std::string_view(entry).substr(eq == std::string::npos ? entry.size() : eq + 1);
    const std::string value = withoutUserinfo(given, isProxy(upper));
    if (!gotext::HasPrefix(value, "/")) {
      kept.push_back(eq == std::string::npos ? entry : entry.substr(0, eq + 1) + value);
      continue;
    }
    std::vector<std::string> parts;
    bool all = true;
    for (const std::string& part : gotext::Split(value, ":")) {
      if (!gotext::HasPrefix(part, "/") || reached(part)) parts.push_back(part);
      else all = false;
    }
    if (all) kept.push_back(entry);
    else if (upper == "PATH" && !parts.empty()) kept.push_back("PATH=" + gotext::Join(parts, ":"));
  }
  return kept;
}

bool absoluteEntry(std::string_view dir) { return !dir.empty() && dir.front() == '/'; }

// The first of `name` on PATH's absolute entries that the calling thread
// may run.
std::optional<std::string> firstOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : gotext::Split(path ? path : "", ":")) {
    if (!absoluteEntry(dir)) continue;
    std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// The first folder on the way to `path` that the calling thread may not
// enter; empty when it enters them all.
std::string closedFolder(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (::access(folder.c_str(), X_OK) != 0) return folder;
  }
  return {};
}

}  // namespace

// Makes the programs a child for another account is started from.
class Starting {
 public:
  // `program` as the calling thread, now `who` for `account`, starts it.
  static Result<Program> As(const Program& program, const files::ActedAccount& account, files::ChildIdentity who) {
    if (who == files::ChildIdentity::kBareRoot) {
      if (files::ProgramOfAccount(program.path(), account))
        return files::SystemError(files::AccountsProgramRefusal(program.path(), account), EACCES);
      return program;
    }
    // What root found first is the account's first too where it can run
    // it: root may run all the account may.
    if (isExecutableFile(program.path())) return program;
    if (program.name().find('/') == std::string::npos)
      if (std::optional<std::string> found = firstOnPath(program.name())) return Program(program.name(), *found);
    return unreachable(program, account);
  }

 private:
  static Error unreachable(const Program& program, const files::ActedAccount& account) {
    const std::string closed = closedFolder(program.path());
    const std::string where = closed.empty() ? fmt::format("which uid {} may not run", account.uid)
                                             : fmt::format("in {}, a folder uid {} may not enter", closed, account.uid);
    const bool searched = program.name().find('/') == std::string::npos;
    return files::SystemError(
        fmt::format("{} is {}{}, and root starts it as uid {} (the owner of the HOME it acts in); install {} where "
                    "uid {} can reach it, run the job as uid {} itself, or give root a HOME of its own",
                    program.path(), where, searched ? ", no copy further on PATH is one it may run" : "", account.uid,
                    program.name().substr(program.name().rfind('/') + 1), account.uid, account.uid),
        EACCES);
  }
};

namespace {

// Runs `body` on a thread of its own that has taken `account`'s identity
// for good (TakeAccountForGood): what it starts is made with that
// thread's credentials.
Status onAccountsThread(const files::ActedAccount& account,
                        const std::function<void(files::ChildIdentity)>& body) {
  Status done = OkStatus();
  std::thread([&] {
    Result<files::ChildIdentity> who = files::TakeAccountForGood(account);
    if (!who.ok()) done = who.error();
    else body(*who);
  }).join();
  return done;
}

}  // namespace

Result<Program> FindFor(std::string_view name, const std::string& dir, const std::string& actsOn) {
  ZOLVA_ASSIGN_OR_RETURN(Program found, Find(name));
  SpawnSpec spec;
  spec.dir = dir;
  spec.actsOn = actsOn;
  const std::optional<files::ActedAccount> account = childAccount(found, spec);
  if (!account) return found;
  if (std::optional<files::AccountForTheStart> as = files::AccountForTheStart::Take(*account))
    return Starting::As(found, *account, files::ChildIdentity::kAccount);
  Result<Program> started = found;
  ZOLVA_RETURN_IF_ERROR(onAccountsThread(
      *account, [&](files::ChildIdentity who) { started = Starting::As(found, *account, who); }));
  return started;
}

Result<pid_t> Spawn(const Program& program, const SpawnSpec& spec) {
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program.name().c_str()));
  for (const auto& a : spec.args) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> envText = WithAbsolutePath(spec.env ? *spec.env : inheritedEnvironment());
  auto pointers = [](const std::vector<std::string>& env) {
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    return envp;
  };
  const std::optional<files::ActedAccount> account = childAccount(program, spec);
  if (!account) return spawnWith(program, spec, args.data(), pointers(envText).data());
  Result<pid_t> spawned = files::SystemError("not started", ECHILD);
  auto start = [&](files::ChildIdentity who, const sigset_t* mask) {
    Result<Program> started = Starting::As(program, *account, who);
    if (!started.ok()) {
      spawned = started.error();
      return;
    }
    const std::vector<std::string> accountEnv = accountEnvironment(envText, *started, *account);
    spawned = spawnWith(*started, spec, args.data(), pointers(accountEnv).data(), mask);
  };
  // The calling thread itself, as the account for the start; where it
  // cannot be, a thread of its own that becomes what the kernel allows.
  if (std::optional<files::AccountForTheStart> as = files::AccountForTheStart::Take(*account)) {
    start(files::ChildIdentity::kAccount, &as->SignalMask());
    return spawned;
  }
  ZOLVA_RETURN_IF_ERROR(onAccountsThread(*account, [&](files::ChildIdentity who) { start(who, nullptr); }));
  return spawned;
}

Result<int> Run(const Program& program, const std::vector<std::string>& args, const Streams& io) {
  Pipe in, out, err;
  bool captureOut = io.captureOut && io.outFile.empty();
  if ((io.feed && !in.open()) || (captureOut && !out.open()) || (io.captureErr && !err.open()))
    return NewError(std::string("pipe: ") + std::strerror(errno));
  // The output file is opened here, through the confined writer, and
  // handed to the child as its standard output.
  files::UniqueFd outFile;
  if (!io.outFile.empty()) {
    // A name the caller picked in a folder of its own: written there.
    ZOLVA_ASSIGN_OR_RETURN(outFile, files::CreateConfined(io.outFile, O_WRONLY | O_TRUNC, 0600,
                                                         files::Confinement::Within(gopath::Dir(io.outFile))));
  }
  SpawnSpec spec;
  spec.args = args;
  spec.in = io.feed ? in.fd[0] : io.in;
  spec.out = outFile.valid() ? outFile.get() : captureOut ? out.fd[1] : io.out;
  spec.err = io.captureErr ? err.fd[1] : io.err;
  spec.dir = io.dir;
  spec.actsOn = io.actsOn;
  spec.ownProcessGroup = io.ownProcessGroup;
  std::vector<std::string> envText;
  if (!io.env.empty()) {
    envText = mergedEnvironment(io.env);
    spec.env = &envText;
  }
  Result<pid_t> spawned = Spawn(program, spec);
  if (in.fd[0] >= 0) ::close(in.fd[0]), in.fd[0] = -1;
  if (out.fd[1] >= 0) ::close(out.fd[1]), out.fd[1] = -1;
  if (err.fd[1] >= 0) ::close(err.fd[1]), err.fd[1] = -1;
  if (!spawned.ok()) {
    in.close(), out.close(), err.close();
    return NewError(std::string("exec: ") + gotext::Quote(program.name()) + ": " + spawned.error().Message());
  }
  const pid_t pid = *spawned;
  Child child(pid, io);
  // Feed and drain together so neither side blocks the other. A child that
  // exits unread must not kill us with SIGPIPE: held off until the pipes close.
  std::optional<SigpipeHeld> pipeHeld;
  pipeHeld.emplace();
  size_t fed = 0;
  if (io.feed && io.feed->empty()) in.close();
  std::optional<OutputTooLarge> overCap;
  std::optional<Clock::time_point> graceFrom;
  const bool watch = io.ctx || io.waitDelay.count() > 0;
  while (in.fd[1] >= 0 || out.fd[0] >= 0 || err.fd[0] >= 0) {
    child.Watch();
    if (watch) child.Exited();
    // A stopped child's output is of no use: a grandchild holding the pipes
    // must not keep us here.
    if (child.Cancelled() && child.Exited()) break;
    if ((child.Killed() || child.Exited()) && io.waitDelay.count() > 0) {
      if (!graceFrom) graceFrom = Clock::now();
      if (Clock::now() - *graceFrom >= io.waitDelay) break;
    }
    pollfd fds[3];
    int n = 0;
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), watch ? 50 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in.fd[1]) {
        // A pipe that polls writable takes PIPE_BUF bytes without blocking;
        // more could block until the child reads, while it waits for us to
        // read what it wrote.
        const size_t chunk = std::min<size_t>(io.feed->size() - fed, PIPE_BUF);
        ssize_t w = ::write(in.fd[1], io.feed->data() + fed, chunk);
        if (w > 0) fed += static_cast<size_t>(w);
        if (w < 0 || fed == io.feed->size()) ::close(in.fd[1]), in.fd[1] = -1;
        continue;
      }
      bool isOut = fds[i].fd == out.fd[0];
      int& fd = isOut ? out.fd[0] : err.fd[0];
      std::string* sink = isOut ? io.captureOut : io.captureErr;
      size_t cap = isOut ? io.maxOut : io.maxErr;
      char buf[4096];
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r <= 0) {
        ::close(fd), fd = -1;
        continue;
      }
      size_t take = static_cast<size_t>(r);
      if (!isOut && cap == 0 && io.errTail > 0) {
        sink->append(buf, take);
        if (sink->size() > 2 * io.errTail) sink->erase(0, sink->size() - io.errTail);
        continue;
      }
      if (cap > 0 && sink->size() + take > cap) {
        sink->append(buf, cap - sink->size());
        if (!overCap) overCap.emplace(isOut ? "stdout" : "stderr", cap);
        child.Kill();
        ::close(fd), fd = -1;
        continue;
      }
      sink->append(buf, take);
    }
  }
  in.close(), out.close(), err.close();
  if (io.captureErr && io.maxErr == 0 && io.errTail > 0 && io.captureErr->size() > io.errTail)
    io.captureErr->erase(0, io.captureErr->size() - io.errTail);
  pipeHeld.reset();
  Result<int> status = child.Wait();
  if (!status.ok()) return status;
  if (overCap) return Error(std::make_shared<OutputTooLarge>(*overCap));
  if (child.Cancelled()) return io.ctx->Err();
  return status;
}

Result<std::string> RunTool(const Context& ctx, const Program& program, const std::vector<std::string>& args,
                            std::string_view name, size_t maxOut) {
  if (Error err = ctx.Err()) return err;
  std::string out, err;
  Streams io;
  io.captureOut = &out;
  io.captureErr = &err;
  io.maxOut = maxOut;
  io.errTail = style::kChildTextCap;
  io.ctx = &ctx;
  io.ownProcessGroup = true;
  ZOLVA_ASSIGN_OR_RETURN(int status, Run(program, args, io));
  if (status != 0) {
    return Errorf("{} exited with status {}: {}", name.empty() ? std::string_view(program.name()) : name, status,
                  style::ChildText(err));
  }
  return out;
}

Status Exec(const Program& program, const std::vector<std::string>& args, const Streams& io) {
  Result<int> status = Run(program, args, io);
  if (!status.ok()) return status.error();
  if (*status != 0) return Error(std::make_shared<ExitError>(*status));
  return OkStatus();
}

int ExitStatusOf(const Error& err) {
  const auto* exit = err.As<ExitError>();
  return exit ? exit->status() : -1;
}

namespace {

Error notFound(const std::string& name, std::string_view why) {
  return files::SystemError(fmt::format("exec: {}: {}", gotext::Quote(name), why), ENOENT);
}

}  // namespace

Result<Program> Find(std::string_view name) {
  std::string wanted(name);
  if (wanted.empty()) return notFound(wanted, "executable file not found in $PATH");
  if (wanted.find('/') != std::string::npos) {
    if (wanted.front() == '/' && isExecutableFile(wanted)) return Program(wanted, wanted);
    return notFound(wanted, "not an absolute executable file");
  }
  if (std::optional<std::string> found = firstOnPath(wanted)) return Program(wanted, *found);
  return notFound(wanted, "executable file not found in $PATH");
}

Result<std::string> LookPath(std::string_view name) {
  ZOLVA_ASSIGN_OR_RETURN(Program found, Find(name));
  return found.path();
}

std::vector<std::string> WithAbsolutePath(std::vector<std::string> environment) {
  for (std::string& entry : environment) {
    if (!gotext::HasPrefix(entry, "PATH=")) continue;
    std::vector<std::string> kept;
    for (const std::string& dir : gotext::Split(std::string_view(entry).substr(5), ":"))
      if (absoluteEntry(dir)) kept.push_back(dir);
    entry = kept.empty() ? std::string() : "PATH=" + gotext::Join(kept, ":");
  }
  std::erase(environment, std::string());
  return environment;
}

namespace {

// Closes every descriptor of the process but those in `keep` (ascending).
// Safe in the child of a process with threads.
void closeAllBut(const std::vector<int>& keep) {
  unsigned from = 0;
  for (int fd : keep) {
    const auto at = static_cast<unsigned>(fd);
    if (at > from && ::close_range(from, at - 1, 0) != 0)
      for (unsigned f = from; f < at; ++f) ::close(static_cast<int>(f));
    from = at + 1;
  }
  if (::close_range(from, ~0U, 0) != 0) {
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (long f = from; f < most; ++f) ::close(static_cast<int>(f));
  }
}

// The holder's life: signals act as they do by default (Ctrl-C ends it, and
// what it holds is let go then), and it waits for the parent's end of `cue`
// to close, which happens when the parent ends.
[[noreturn]] void holdUntilParentEnds(int cue, const std::vector<int>& keep) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  closeAllBut(keep);
  char b = 0;
  while (::read(cue, &b, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

}  // namespace

pid_t StartHolder(const std::vector<int>& fds) {
  int cue[2];
  if (::pipe2(cue, O_CLOEXEC) != 0) return -1;
  // Everything the child touches is made before the fork: a child of a
  // process with threads may not allocate.
  std::vector<int> keep(fds);
  keep.push_back(cue[0]);
  std::sort(keep.begin(), keep.end());
  const pid_t pid = ::fork();
  if (pid == 0) holdUntilParentEnds(cue[0], keep);
  ::close(cue[0]);
  if (pid < 0) {
    ::close(cue[1]);
    return -1;
  }
  // cue[1] stays open, and unnamed, until this process ends: the holder's
  // signal to let go.
  return pid;
}

}  // namespace zolva::subprocess
