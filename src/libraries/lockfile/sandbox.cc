/*
 * Starts a package manager as a child process and decides beforehand which directories and
 * executables count as outside the project. CommandBoundaries turns each root into a lexical and a
 * link-resolved boundary; SanitizePath and CheckExecutableOutsideProject compare paths with both
 * forms. Run spawns the child in its own process group, reads its two output pipes until it has
 * exited, reaps it and sweeps up leftover processes. Concurrent runs share one mutex-guarded set
 * of started pids, which lets a sweep tell another run's child from an orphan. Run does not
 * consult the boundaries itself, so callers check the program path first.
 */
#include "libraries/lockfile/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/subprocess.h"

namespace zolva::jsexec {
namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lexically cleaned, with Windows separators unified to "/".
std::string normalise(std::string_view path, OS os) {
  std::string p(path);
  if (os == OS::kWindows)
    for (char& c : p)
      if (c == '\\') c = '/';
  return gopath::Clean(p);
}

// On Windows the comparison folds ASCII letters only, so names that differ in the case of other
// letters count as different. The length check comes first because the loop indexes both views
// with the same i.
bool equalNames(std::string_view a, std::string_view b, OS os) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (os == OS::kWindows ? lowerASCII(a[i]) != lowerASCII(b[i]) : a[i] != b[i]) return false;
  return true;
}

Result<bool> markerPresent(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a dangling link named like a marker still counts as
  // present.
  if (::lstat(path.c_str(), &st) == 0) return true;
  // Only these two errors mean "no marker here". Anything else, such as a denied search
  // permission, is returned as an error; treating it as absent would let the walk pass over a real
  // boundary.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Errorf("inspect project boundary {}: {}", path, std::strerror(errno));
}

Result<std::string> absolute(std::string_view path) {
  if (!path.empty() && path[0] == '/') return gopath::Clean(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return NewError(std::strerror(errno));
  return gopath::Clean(std::string(buf) + "/" + std::string(path));
}

Result<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return NewError(std::strerror(errno));
  return std::string(buf);
}

std::string homeDir() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

}  // namespace

OS HostOS() {
#ifdef _WIN32
  return OS::kWindows;
#else
  return OS::kPosix;
#endif
}

Result<std::string> boundaryRoot(std::string_view dir, std::string_view home) {
  const std::string start = gopath::Clean(dir);
  const std::string homeClean = gopath::Clean(home);
  // An empty home cleans to ".", which here means that there is no directory to stop at.
  const bool homeStop = homeClean != ".";
  for (std::string current = start;;) {
    // The home directory ends the walk before its markers are looked at, except when the walk
    // starts there. With home /home/u and start /home/u/a/b, the loop checks b, then a, then stops
    // and returns /home/u/a/b.
    if (homeStop && current != start && current == homeClean) break;
    for (const char* marker : {".git", ".jj"}) {
      ZOLVA_ASSIGN_OR_RETURN(bool present, markerPresent(current == "/" ? "/" + std::string(marker)
                                                                          : current + "/" + marker));
      if (present) return current;
    }
    std::string parent = gopath::Dir(current);
    // The parent of "/" is "/" itself, so an unchanged path means the top has been checked and the
    // loop must end.
    if (parent == current) break;
    current = parent;
  }
  return start;
}

Result<std::string> BoundaryRoot(std::string_view dir) { return boundaryRoot(dir, homeDir()); }

Result<std::string> ResolvedBoundaryRoot(std::string_view dir) {
  auto abs = absolute(dir);
  if (!abs.ok()) return Wrapf(abs.error(), "resolve project root {}", gotext::Quote(dir));
  auto resolved = realPath(*abs);
  if (!resolved.ok()) return Wrapf(resolved.error(), "resolve project root symlinks {}", gotext::Quote(*abs));
  // The walk compares paths as text, so home has to be link-resolved like the directory; otherwise
  // a linked home would never equal a resolved ancestor. If home cannot be resolved, its
  // unresolved text is used.
  std::string home = homeDir();
  if (!home.empty()) {
    auto h = realPath(home);
    if (h.ok()) home = *h;
  }
  return boundaryRoot(*resolved, home);
}

std::vector<std::string> SplitPathList(std::string_view value, OS os) {
  // An empty value means no entries rather than one empty entry. Empty pieces within a longer
  // value, as in "/a::/b", are left for commandPathEntryAllowed to refuse.
  if (value.empty()) return {};
  return gotext::Split(value, os == OS::kWindows ? ";" : ":");
}

std::string JoinPathList(const std::vector<std::string>& dirs, OS os) {
  return gotext::Join(dirs, os == OS::kWindows ? ";" : ":");
}

bool IsSearchPathVariable(std::string_view name, OS os) {
  return os == OS::kWindows ? equalNames(name, "PATH", os) : name == "PATH";
}

bool IsAbsolutePath(std::string_view path, OS os) {
  if (os == OS::kPosix) return !path.empty() && path[0] == '/';
  // Setting bit 0x20 folds the drive letter to lower case. "C:\x" and "c:/x" are absolute, while
  // "C:x" is relative to the drive's current directory and is refused.
  if (path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/'))
    return true;
  // Two leading separators mark a network path. A single one is not enough, since such a path
  // still depends on the current drive.
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

bool pathWithinRoot(std::string_view path, std::string_view root, OS os) {
  const std::string p = normalise(path, os), r = normalise(root, os);
  if (equalNames(p, r, os)) return true;
  // The trailing slash makes the match end at a component: "/a/bc" is not within "/a/b", but
  // "/a/b/c" is. The root "/" already ends in a slash and must not get a second one.
  const std::string prefix = r == "/" ? "/" : r + "/";
  return p.size() > prefix.size() && equalNames(std::string_view(p).substr(0, prefix.size()), prefix, os);
}

// An entry has to pass twice: as written, against the lexical boundaries, and after link
// resolution, against the resolved ones. The second pass catches a directory outside the project
// that is a link into it. An entry that cannot be resolved, for instance because it does not
// exist, is refused.
bool commandPathEntryAllowed(std::string_view entry, const std::vector<commandBoundary>& boundaries, OS os,
                             const LinkResolver& resolve) {
  if (entry.empty() || !IsAbsolutePath(entry, os)) return false;
  const std::string cleaned = normalise(entry, os);
  for (const auto& b : boundaries)
    if (pathWithinRoot(cleaned, b.lexical, os)) return false;
  auto resolved = resolve(cleaned);
  if (!resolved.ok()) return false;
  for (const auto& b : boundaries)
    if (pathWithinRoot(*resolved, b.resolved, os)) return false;
  return true;
}

Result<std::vector<std::string>> sanitizePathEntries(const std::vector<std::string>& environment,
                                                     const std::vector<commandBoundary>& boundaries, OS os,
                                                     const LinkResolver& resolve) {
  std::vector<std::string> out = environment;
  for (std::string& entry : out) {
    size_t eq = entry.find('=');
    // Entries without "=" and other variables are copied through unchanged. The loop does not stop
    // at the first match, so a repeated PATH entry is pruned as well.
    if (eq == std::string::npos || !IsSearchPathVariable(std::string_view(entry).substr(0, eq), os)) continue;
    std::vector<std::string> kept;
    for (const std::string& dir : SplitPathList(std::string_view(entry).substr(eq + 1), os))
      if (commandPathEntryAllowed(dir, boundaries, os, resolve)) kept.push_back(dir);
    if (kept.empty()) return NewError("PATH has no trusted absolute directories");
    // The name is kept as it was spelled, which matters on Windows, where "Path=" matches too.
    entry = entry.substr(0, eq + 1) + JoinPathList(kept, os);
  }
  return out;
}

Result<std::vector<commandBoundary>> CommandBoundaries(std::string_view dir, const std::vector<std::string>& extraRoots) {
  std::vector<std::string> roots;
  if (!dir.empty()) roots.emplace_back(dir);
  for (const auto& r : extraRoots)
    if (!r.empty()) roots.push_back(r);
  std::vector<commandBoundary> boundaries;
  for (const std::string& root : roots) {
    auto abs = absolute(root);
    if (!abs.ok()) return Wrapf(abs.error(), "resolve command root {}", root);
    // The two boundaries can differ when the directory is reached through a link: the lexical walk
    // climbs the parents as written, the resolved walk climbs those of the link's target.
    ZOLVA_ASSIGN_OR_RETURN(std::string lexical, BoundaryRoot(*abs));
    auto resolved = ResolvedBoundaryRoot(*abs);
    if (!resolved.ok()) return Wrapf(resolved.error(), "resolve command root symlinks {}", lexical);
    commandBoundary b{gopath::Clean(lexical), gopath::Clean(*resolved)};
    // Several roots often lie in one repository and give the same pair; keeping it once avoids
    // repeated comparisons for each PATH entry.
    if (std::find(boundaries.begin(), boundaries.end(), b) == boundaries.end()) boundaries.push_back(b);
  }
  return boundaries;
}

Result<std::vector<std::string>> SanitizePath(const std::vector<std::string>& environment, std::string_view dir,
                                              const std::vector<std::string>& extraRoots) {
  ZOLVA_ASSIGN_OR_RETURN(auto boundaries, CommandBoundaries(dir, extraRoots));
  return sanitizePathEntries(environment, boundaries, HostOS(), realPath);
}

Result<std::string> FindManager(const std::string& name, const std::string& dir) {
  Result<subprocess::Program> found = subprocess::FindFor(name, dir);
  if (found.ok()) return found->path();
  if (files::ErrnoOf(found.error()) == ENOENT) return name;
  return Wrapf(found.error(), "resolve executable {}", name);
}

Status CheckExecutableOutsideProject(std::string_view executable, const std::vector<commandBoundary>& boundaries) {
  const std::string path = gopath::Clean(executable);
  // When the links cannot be resolved, the lexical comparison alone decides.
  auto resolved = realPath(path);
  for (const auto& b : boundaries)
    if (pathWithinRoot(path, b.lexical, OS::kPosix) || (resolved.ok() && pathWithinRoot(*resolved, b.resolved, OS::kPosix)))
      return Errorf("refuse to execute project-local package manager {}", gotext::Quote(executable));
  return OkStatus();
}

namespace {

std::mutex& startedMu() {
  static std::mutex mu;
  return mu;
}
// Children that Run started itself and is still waiting for; the orphan
// sweep never touches them (they belong to other runs).
std::set<pid_t>& startedPids() {
  static std::set<pid_t> pids;
  return pids;
}

// Process ids whose parent is this process, read from /proc.
std::vector<pid_t> adoptedChildren() {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  const pid_t self = ::getpid();
  while (dirent* d = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    // Process directories have purely numeric names; other entries of /proc leave unparsed
    // characters at end, or give 0, and are skipped.
    if (*end != '\0' || pid <= 0) continue;
    Result<std::string> stat =
        files::ReadBounded(std::string("/proc/") + d->d_name + "/stat", 4096, files::Confinement::UserOwn());
    if (!stat.ok()) continue;
    const std::string line = stat->substr(0, stat->find('\n'));
    // The command name stands in parentheses and may itself hold spaces or ")". Parsing after the
    // last ")" avoids that: "42 (a) b) S 7" leaves " S 7", so the state is S and the parent is 7.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == self) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return out;
}

// Kills and reaps every process this run's tree left behind: the group,
// and any orphan re-parented to this subreaper that is not another run's
// child. Repeats until nothing new turns up, since a dying process can
// orphan further ones.
void sweep(pid_t group) {
  ::kill(-group, SIGKILL);
  // The cap keeps a tree that goes on creating processes from holding the caller here for ever.
  for (int round = 0; round < 50; ++round) {
    std::vector<pid_t> orphans;
    {
      // Run holds this mutex while it spawns and registers a child. Holding it across the scan
      // means another run's new child cannot be seen before it is in the set and be killed as an
      // orphan.
      std::lock_guard<std::mutex> lock(startedMu());
      for (pid_t pid : adoptedChildren())
        if (!startedPids().count(pid)) orphans.push_back(pid);
    }
    if (orphans.empty()) break;
    for (pid_t pid : orphans) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ::kill(-group, SIGKILL);
}

// Reads at most one chunk and returns false at end of file or on a read error. A chunk that would
// pass the limit is dropped whole and sets overflow, but still returns true. The view given to the
// sink points into a local buffer, so it is valid only during the call.
bool drain(int fd, std::string* into, size_t limit, bool* overflow, const OutputSink& sink, int stream) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  if (sink) sink(stream, std::string_view(buf, static_cast<size_t>(n)));
  else if (into->size() + static_cast<size_t>(n) > limit) *overflow = true;
  else into->append(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

const Error& ErrOutputExceeded() {
  static const Error e = NewError("command output exceeded its limit");
  return e;
}

std::vector<std::string> NoProjectCodeEnv(std::string_view manager) {
  std::vector<std::string> env = {"COREPACK_ENABLE_PROJECT_SPEC=0", "COREPACK_ENV_FILE=0", "COREPACK_ENABLE_AUTO_PIN=0"};
  if (manager == "yarn") env.emplace_back("YARN_IGNORE_PATH=1");
  if (manager == "pnpm") {
    for (const char* e : {"npm_config_ignore_pnpmfile=true", "pnpm_config_ignore_pnpmfile=true",
                          "npm_config_manage_package_manager_versions=false",
                          "pnpm_config_manage_package_manager_versions=false"})
      env.emplace_back(e);
  }
  return env;
}

Result<CommandResult> Run(const Context& ctx, const Command& command) { return Run(ctx, command, nullptr); }

Result<CommandResult> Run(const Context& ctx, const Command& command, const OutputSink& sink) {
  if (command.Program.empty() || command.Program[0] != '/')
    return Errorf("package manager {} is not an absolute path", gotext::Quote(command.Program));
  // Orphans of the tree are re-parented here instead of to init, so the
  // sweep can find them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The program is an absolute path its caller checked: found as it stands.
  Result<subprocess::Program> program = subprocess::Find(command.Program);
  if (!program.ok()) return Errorf("start {}: {}", command.Program, program.error().Message());
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Errorf("create pipe: {}", std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return Errorf("create pipe: {}", std::strerror(errno));
  }
  // No input: the read end of a pipe already closed at the other.
  int none[2];
  if (::pipe2(none, O_CLOEXEC) != 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return Errorf("create pipe: {}", std::strerror(errno));
  }
  ::close(none[1]);
  subprocess::SpawnSpec spec;
  spec.args = command.Args;
  spec.in = none[0];
  // The parent closes its copies of both write ends right after the spawn; if it kept them, the
  // read ends could never reach end of file.
  spec.out = out[1];
  spec.err = err[1];
  spec.env = &command.Env;
  spec.dir = command.Dir;
  spec.ownProcessGroup = true;

  Result<pid_t> spawned = Errorf("not started");
  {
    // Spawning and registering happen under one lock, so a concurrent sweep sees either no child
    // or a registered one.
    std::lock_guard<std::mutex> lock(startedMu());
    spawned = subprocess::Spawn(*program, spec);
    if (spawned.ok()) startedPids().insert(*spawned);
  }
  ::close(none[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!spawned.ok()) {
    ::close(out[0]);
    ::close(err[0]);
    return Errorf("start {}: {}", command.Program, spawned.error().Message());
  }
  // The child leads its own group, so this number is also the group id, and kill with -pid reaches
  // the whole group.
  const pid_t pid = *spawned;

  CommandResult result;
  bool overflow = false, cancelled = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2, status = 0;
  bool exited = false;
  // Read until the child exits; a process that left the group may still
  // hold the pipes open, so their end-of-file does not decide.
  while (!exited) {
    // The signal is sent once. The loop then goes on until waitpid reports the exit, so a
    // cancelled child is still reaped here.
    if (ctx.Done() && !cancelled) {
      cancelled = true;
      ::kill(-pid, SIGKILL);
    }
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    exited = w == pid;
    // While a pipe is open, poll waits up to 100 ms, or not at all once the child has exited. With
    // both pipes closed there is nothing to poll, so a 20 ms sleep keeps the loop from spinning
    // and n = 0 skips the reads.
    int n = open > 0 ? ::poll(fds, 2, exited ? 0 : 100) : (::usleep(20000), 0);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (!drain(fds[i].fd, i == 0 ? &result.Stdout : &result.Stderr, command.MaxOutputBytes, &overflow, sink, i + 1)) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so a closed stream stays in the array without being
        // reported again.
        fds[i].fd = -1;
        --open;
      }
    }
    if (overflow) {
      ::kill(-pid, SIGKILL);
      break;
    }
  }
  // What the child wrote before exiting is still in the pipes.
  while (exited && !overflow && open > 0 && ::poll(fds, 2, 0) > 0) {
    bool any = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
      any |= drain(fds[i].fd, i == 0 ? &result.Stdout : &result.Stderr, command.MaxOutputBytes, &overflow, sink, i + 1);
    }
    // A hung-up pipe with no data keeps poll returning at once, so a round that read nothing has
    // to end the loop.
    if (!any) break;
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (!exited)
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  {
    // The pid is unregistered after it is reaped, since the system may then reuse the number, and
    // a stale entry would shield an unrelated orphan from the sweep.
    std::lock_guard<std::mutex> lock(startedMu());
    startedPids().erase(pid);
  }
  sweep(pid);
  // Cancellation is tested first because the kill it sends also shows up as a failed exit. A child
  // ended by a signal keeps ExitCode -1 and so takes the error path below; a result is returned
  // only for exit code 0.
  if (cancelled) return Wrapf(ctx.Err(), "run {}", command.Program);
  if (overflow) return ErrOutputExceeded();
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (result.ExitCode != 0 && sink) return Errorf("run {}: exit status {}", command.Program, result.ExitCode);
  if (result.ExitCode != 0)
    return Errorf("run {}: exit status {}: {}", command.Program, result.ExitCode, style::ChildText(result.Stderr));
  return result;
}

}  // namespace zolva::jsexec
