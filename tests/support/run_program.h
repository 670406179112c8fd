// Runs a program with arguments, environment and standard input, and
// captures its exit status and both output streams.
#pragma once

#include <chrono>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zolva::testing {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  bool timedOut = false;  // killed at the deadline
  // The program's peak resident memory. Without `ownPeak` it counts the copy
  // of this process the program started from as well.
  long maxRSSKiB = 0;
};

struct ProgramOptions {
  std::string path;                     // the executable
  std::string argv0;                    // argument 0 (default: path)
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // replaces the environment when `clean_env`
  bool clean_env = true;
  std::string stdin_text;
  std::optional<std::string> cwd;
  // Called on a task of its own with the child's process id while the run
  // goes on (to interrupt it midway, say); the run waits for it to return.
  std::function<void(pid_t)> whileRunning;
  // A program still running then is killed (SIGKILL), so a hang fails the
  // test instead of stalling it.
  std::chrono::seconds deadline{240};
  // The child's address-space limit (ulimit -v), in KiB; 0: inherited.
  long addressSpaceKiB = 0;
  // The child's file-size limit (ulimit -f), in bytes, with SIGXFSZ at its
  // default (ending the process) as a shell leaves it; 0: inherited.
  long fileSizeBytes = 0;
  // Started by the small peak launcher (support/peak_launcher.cc), so that
  // maxRSSKiB is the program's own peak, not that of the large test process
  // it would otherwise be forked from; `whileRunning` then gets the
  // launcher's id, which passes interruptions on.
  bool ownPeak = false;
};

ProgramResult RunProgram(const ProgramOptions& opts);

// One exchange with a program on a terminal: once the screen shows
// `waitFor` (after the previous step's), `keys` are typed.
struct PtyStep {
  std::string waitFor;
  std::string keys;
};
struct PtyResult {
  int status = -1;     // exit status, or 128 + signal number
  std::string screen;  // everything the program wrote to the terminal
  bool timedOut = false;
};
// Runs the program with its three streams on a new pseudo-terminal of
// `cols` columns (`stdin_text` is ignored); a step whose text does not
// show within ten seconds ends the exchange, and a program still running
// ten seconds after the last step is killed.
PtyResult RunProgramOnPty(const ProgramOptions& opts, const std::vector<PtyStep>& steps, unsigned short cols = 120);

// A fresh temporary directory (removed by the caller).
std::string MakeTempDir(const std::string& prefix);
// The same in the user's cache folder, for a test whose package managers
// run below it: no folder above is shared as /tmp is, and a manager is
// started only where none is (it reads what it finds in every folder
// above).
std::string MakeUnsharedTempDir(const std::string& prefix);

// The environment of a program run that sees only `dir`: its home, its
// configuration and cache folders below it, the system's search path, and
// the diagnostics' outside hosts pointed at localhost.
std::map<std::string, std::string> IsolatedEnv(const std::string& dir);
// Readies `env` for a run under strace: LeakSanitizer cannot work under
// ptrace and would end a sanitized build's run with an error of its own,
// so a traced run leaves the leak check to the untraced ones.
void AllowTracing(std::map<std::string, std::string>& env);
// Points the platform's endpoints in `env` at `closed`, a closed loopback
// port: a run that signs in or looks anything up on the platform fails
// there instead of going out.
void PointPlatformAt(std::map<std::string, std::string>& env, const std::string& closed);
// `zolva ARGS` seeing only `dir` (IsolatedEnv), run in `dir`/work, with the
// release lookups at a closed port.
ProgramOptions IsolatedProgram(const std::string& dir, std::vector<std::string> args);
// Writes at `path` an npm lockfile of one package (left-pad 1.3.0 from the
// public registry): one lookup for the libraries clients.
void WriteOneEntryNpmLockfile(const std::string& path);
// `zolva libraries update-hashes ARGS` seeing only `dir` (no netrc), the
// platform's endpoints at `closed`.
ProgramOptions UpdateHashesProgram(const std::string& dir, const std::vector<std::string>& args,
                                   const std::string& closed);

// An unsigned test JWT for `audience` (subject "user-1") that expires in an hour.
std::string UnsignedTestJWT(const std::string& audience);
// Stores `token` as the access token of `audience` in the token cache of the
// isolated environment under `dir` (owner-only, as the program keeps it).
void SeedAccessToken(const std::string& dir, const std::string& audience, const std::string& token);
// The same for a token of any kind ("refresh-token" ...).
void SeedCachedToken(const std::string& dir, const std::string& audience, const std::string& kind,
                     const std::string& token);
// Unix seconds `from_now` ahead.
int64_t UnixSecondsIn(std::chrono::seconds from_now);
// The lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// The audience the program's tokens name in the tests and the fakes accept.
inline constexpr char kAudience[] = "https://aud.test";
// Whether `text` holds `part` anywhere: the tests' check of what a program printed.
inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// How many times `part` shows in `text`, overlapping showings too.
inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace zolva::testing
