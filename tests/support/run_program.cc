/*
 * Starts a program with fork and exec, on pipes or on a pseudo-terminal, collects what it writes
 * and reaps it within a time limit. Both runners build argv and envp through ExecArgs before the
 * fork and turn the wait status into one number through exitStatus. The rest prepares such runs:
 * temporary folders, an environment confined to one folder, option sets for the program under
 * test, and tokens seeded in the cache folder which that environment names.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "support/test_paths.h"

extern char** environ;

namespace zolva::testing {

namespace {

// mkdtemp replaces the trailing X's in place, so the template is taken by value and comes back as
// the name of the folder made.
std::string madeFromTemplate(std::string tmpl) {
  // A test that went on without its folder would write its files at the
  // root ("" + "/bin/npm"): a full disk ends it here instead.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a temporary folder %s: %s\n", tmpl.c_str(), std::strerror(errno));
    std::abort();
  }
  return tmpl;
}

}  // namespace

std::string MakeTempDir(const std::string& prefix) { return madeFromTemplate("/tmp/" + prefix + "-XXXXXX"); }

std::string MakeUnsharedTempDir(const std::string& prefix) {
  // Beside the test managers' cache (support/managers.h), outside any
  // checkout: the build folder lies in one, whose root would hold the
  // stand-in managers too.
  std::string root;
  // An empty or relative value does not count and the next choice is tried. With HOME=/home/u and
  // no XDG_CACHE_HOME, the root becomes /home/u/.cache/zolva-test-scratch.
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') root = x;
  else if (const char* home = std::getenv("HOME"); home && *home == '/') root = std::string(home) + "/.cache";
  else return MakeTempDir(prefix);
  root += "/zolva-test-scratch";
  // The error is not read here: if the root could not be made, mkdtemp fails below it and the run
  // aborts with a message.
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  return madeFromTemplate(root + "/" + prefix + "-XXXXXX");
}

namespace {

// argv and envp of a run, kept alive while the child is made.
struct ExecArgs {
  std::vector<std::string> argvStore, envStore;
  // These point into the strings of the two stores, so a store must be complete before its
  // pointers are taken, and the object must stay in place, uncopied, until the exec.
  std::vector<char*> argv, envp;
  // Through the peak launcher, which writes the peak to `peakFd`: its own
  // arguments come first.
  ExecArgs(const ProgramOptions& opts, int peakFd) {
    // For peakFd 3 the arguments run: launcher, "3", the path, argument 0, then the program's own,
    // the order in which the launcher reads them.
    if (peakFd >= 0) argvStore = {PEAK_LAUNCHER, std::to_string(peakFd), opts.path};
    argvStore.push_back(opts.argv0.empty() ? opts.path : opts.argv0);
    argvStore.insert(argvStore.end(), opts.args.begin(), opts.args.end());
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!opts.clean_env)
      for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (auto& [k, v] : opts.env) envStore.push_back(k + "=" + v);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// An exit with 3 stays 3; a death by SIGKILL (9) becomes 137, as a shell reports it.
int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Reads what the terminal holds into `screen` for up to `ms` milliseconds
// or until it shows `want` past `from`; false once the terminal is closed.
bool readPty(int master, std::string& screen, int ms, const std::string& want = {}, size_t from = 0) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    if (!want.empty() && screen.find(want, from) != std::string::npos) return true;
    pollfd p{master, POLLIN, 0};
    // Short waits of 20 ms let the loop look at the clock again while the terminal is quiet.
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;
    screen.append(buf, static_cast<size_t>(n));
  }
  // Running out of time gives true as well, so a caller waiting for text must search the screen
  // itself.
  return true;
}

}  // namespace

PtyResult RunProgramOnPty(const ProgramOptions& opts, const std::vector<PtyStep>& steps, unsigned short cols) {
  // A terminal run uses only the path, arguments, environment and working folder of the options:
  // the limits, `deadline`, `whileRunning` and `ownPeak` have no effect here.
  ExecArgs args(opts, -1);
  int master = -1;
  winsize ws{40, cols, 0, 0};
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return {};
  if (pid == 0) {
    // _exit skips the exit handlers and the buffered output the child copied from the test
    // process; 127 is the shell's status for a command that could not be run.
    if (opts.cwd && ::chdir(opts.cwd->c_str()) != 0) ::_exit(127);
    ::execve(opts.path.c_str(), args.argv.data(), args.envp.data());
    ::_exit(127);
  }
  PtyResult r;
  size_t from = 0;
  for (const PtyStep& step : steps) {
    readPty(master, r.screen, 10000, step.waitFor, from);
    size_t at = r.screen.find(step.waitFor, from);
    if (at == std::string::npos) {
      r.timedOut = true;
      break;
    }
    // The next search starts past this match, so a prompt that repeats must show anew. A
    // two-letter text found at 10 moves `from` to 12.
    from = at + step.waitFor.size();
    ssize_t n = ::write(master, step.keys.data(), step.keys.size());
    (void)n;
  }
  int status = 0;
  bool reaped = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!reaped && std::chrono::steady_clock::now() < until) {
    // Reading goes on while waiting, since a program blocked on a full terminal would never get to
    // its end.
    readPty(master, r.screen, 50);
    reaped = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!reaped) {
    r.timedOut = true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // What the program wrote just before it ended may still be in the terminal, and closing the
  // master would lose it.
  readPty(master, r.screen, 50);
  ::close(master);
  r.status = exitStatus(status);
  return r;
}

ProgramResult RunProgram(const ProgramOptions& opts) {
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
  int peak[2] = {-1, -1};
  if (opts.ownPeak && ::pipe2(peak, O_CLOEXEC) != 0) return {};
  // The launcher finds its end of the peak pipe as descriptor 3.
  constexpr int kPeakFd = 3;
  ExecArgs args(opts, opts.ownPeak ? kPeakFd : -1);
  const std::string& exe = opts.ownPeak ? args.argvStore.front() : opts.path;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child must drop its copy of in[1], or its standard input would never reach its end. This
    // also has to come before the peak pipe is put at 3, a number one of these descriptors may
    // hold.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // The copy dup2 makes stays open across exec; the pipe's own ends close.
    if (opts.ownPeak && peak[1] != kPeakFd) ::dup2(peak[1], kPeakFd);
    // dup2 onto the same number changes nothing and would leave close-on-exec set, so the flag is
    // cleared directly.
    if (opts.ownPeak && peak[1] == kPeakFd) ::fcntl(kPeakFd, F_SETFD, 0);
    if (opts.cwd && ::chdir(opts.cwd->c_str()) != 0) ::_exit(127);
    // Set in the child, so the test process keeps its own limits; exec carries them over to the
    // program.
    if (opts.addressSpaceKiB > 0) {
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(opts.addressSpaceKiB) * 1024;
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    // An ignored signal stays ignored across exec, hence the reset of SIGXFSZ once the limit is
    // set.
    if (opts.fileSizeBytes > 0) {
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(opts.fileSizeBytes);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
      ::signal(SIGXFSZ, SIG_DFL);
    }
    ::execve(exe.c_str(), args.argv.data(), args.envp.data());
    ::_exit(127);
  }
  // With this copy open, the read of the peak at the end would wait forever if the launcher ended
  // without writing one.
  if (peak[1] >= 0) ::close(peak[1]);
  std::thread watcher;
  if (opts.whileRunning) watcher = std::thread(opts.whileRunning, pid);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ssize_t w = ::write(in[1], opts.stdin_text.data(), opts.stdin_text.size());
  (void)w;
  ::close(in[1]);
  ProgramResult r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + opts.deadline;
  auto waitMs = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // One wait lasts at most 30 s, so a long silence gets looked into: 240 s left gives 30000, 12
    // s left gives 12000, a passed deadline 0.
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 30000));
  };
  for (;;) {
    if (open == 0) break;
    int ready = ::poll(fds, 2, waitMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && std::chrono::steady_clock::now() < deadline) {
      // 30 s without output: a program still running (waiting out a
      // deadline of its own) may yet speak; one that ended while something
      // it started holds the streams open has said all it will.
      siginfo_t info{};
      // WNOWAIT leaves an ended child unreaped, so that wait4 below still gets its status and
      // usage; si_pid stays 0 while it runs.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        continue;
    }
    if (ready <= 0) break;  // the program ended and went quiet, or the deadline
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP alone; the read then returns what is left, or 0 at the
      // end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips a negative descriptor, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  int status = 0;
  struct rusage usage {};
  for (;;) {
    pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    // Only a program still running at the deadline counts as timed out, not one that ended while
    // something else held its streams open.
    if (std::chrono::steady_clock::now() >= deadline) {
      r.timedOut = true;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child is already reaped here, so a callback still running must not count on the process id
  // naming it.
  if (watcher.joinable()) watcher.join();
  for (pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  r.status = exitStatus(status);
  r.maxRSSKiB = usage.ru_maxrss;
  if (peak[0] >= 0) {
    char text[32] = {};
    ssize_t n = ::read(peak[0], text, sizeof text - 1);
    // The launcher's figure replaces the one wait4 gave for the launcher itself. It is 0 when
    // nothing was written, as after a kill at the deadline.
    r.maxRSSKiB = n > 0 ? std::atol(text) : 0;
    ::close(peak[0]);
  }
  return r;
}

std::map<std::string, std::string> IsolatedEnv(const std::string& dir) {
  return {{"HOME", dir + "/home"},
          {"XDG_CONFIG_HOME", dir + "/home/.config"},
          {"XDG_CACHE_HOME", dir + "/cache"},
          {"PATH", "/usr/bin:/bin"},
          // `config validate` looks its outside hosts up: never outside DNS.
          {"ZOLVA_VALIDATE_HOSTS",
           "package-repo=localhost,vorlen=localhost,storage=localhost,support=localhost,auth0=localhost,"
           "google-user-content=localhost,github-content=localhost,google-storage=localhost"}};
}

void AllowTracing(std::map<std::string, std::string>& env) { env["ASAN_OPTIONS"] = "detect_leaks=0"; }

void PointPlatformAt(std::map<std::string, std::string>& env, const std::string& closed) {
  for (const char* key :
       {"ZOLVANE_PLATFORM_API", "ZOLVANE_PLATFORM_ISSUER", "ZOLVANE_PLATFORM_REGISTRY", "ZOLVANE_PLATFORM_CONSOLE"})
    env[key] = closed;
}

ProgramOptions IsolatedProgram(const std::string& dir, std::vector<std::string> args) {
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  o.args = std::move(args);
  o.env = IsolatedEnv(dir);
  o.env["ZOLVA_RELEASE_URL"] = "http://127.0.0.1:1";
  o.env["ZOLVA_RAW_CONTENT_URL"] = "http://127.0.0.1:1";
  // The folder is not made here; without it chdir fails and the run ends with 127.
  o.cwd = dir + "/work";
  return o;
}

void WriteOneEntryNpmLockfile(const std::string& path) {
  std::ofstream(path) << "{\"name\": \"app\", \"lockfileVersion\": 3, \"packages\": {\"\": {\"name\": \"app\"}, "
                         "\"node_modules/left-pad\": {\"version\": \"1.3.0\", \"resolved\": "
                         "\"https://registry.npmjs.org/left-pad/-/left-pad-1.3.0.tgz\", \"integrity\": \"sha512-AAAA\"}}}\n";
}

ProgramOptions UpdateHashesProgram(const std::string& dir, const std::vector<std::string>& args,
                                   const std::string& closed) {
  // No working folder is set, so the program runs in that of the test process.
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  o.args = {"libraries", "update-hashes"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = IsolatedEnv(dir);
  o.env["NETRC"] = dir + "/no-netrc";
  PointPlatformAt(o.env, closed);
  return o;
}

std::string UnsignedTestJWT(const std::string& audience) {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                 .count();
  // The audience goes into the JSON unescaped, so it must hold no quote or backslash.
  return "e30." +
         base64::EncodeURL(R"({"aud":")" + audience + R"(","sub":"user-1","exp":)" + std::to_string(exp) + "}",
                           false) +
         ".unsigned";
}

void SeedAccessToken(const std::string& dir, const std::string& audience, const std::string& token) {
  SeedCachedToken(dir, audience, "oidc-token", token);
}

void SeedCachedToken(const std::string& dir, const std::string& audience, const std::string& kind,
                     const std::string& token) {
  std::string folder = audience;
  for (char& ch : folder)
    if (ch == '/' || ch == ':') ch = '-';
  folder = dir + "/cache/zolvane/" + folder;
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the token is on file before the
  // mode is set.
  std::ofstream(folder + "/" + kind) << token;
  std::filesystem::permissions(folder + "/" + kind,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A negative value gives a moment in the past.
int64_t UnixSecondsIn(std::chrono::seconds from_now) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             (std::chrono::system_clock::now() + from_now).time_since_epoch())
      .count();
}

// "a\n\nb\n" gives "a", "" and "b": empty lines are kept, the last line feed adds none, and an
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace zolva::testing
