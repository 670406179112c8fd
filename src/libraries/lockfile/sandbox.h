// Runs a package manager inside a project the program does not trust: the
// project boundary (nearest repository root), a search path pruned of every
// directory inside the boundary, relative or missing, and containment of the
// whole process tree (own process group, this process a child subreaper
// while it runs, every process of the tree killed on cancel or return).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::jsexec {

// The path rules differ by operating system; they take it as a parameter so
// the Windows rules are exercised everywhere.
enum class OS { kPosix, kWindows };
OS HostOS();

struct commandBoundary {
  std::string lexical;   // boundary root of the absolute directory, links not resolved
  std::string resolved;  // boundary root after resolving links
  friend bool operator==(const commandBoundary&, const commandBoundary&) = default;
};

// The nearest directory at or above `dir` holding ".git" or ".jj" (any kind
// of entry, links not followed), never looking at `home` unless `dir` is it;
// `dir` itself when there is none.
Result<std::string> boundaryRoot(std::string_view dir, std::string_view home);
Result<std::string> BoundaryRoot(std::string_view dir);
Result<std::string> ResolvedBoundaryRoot(std::string_view dir);

// Pure path-list rules.
std::vector<std::string> SplitPathList(std::string_view value, OS os);
std::string JoinPathList(const std::vector<std::string>& dirs, OS os);
bool IsSearchPathVariable(std::string_view name, OS os);  // "PATH"; any case on Windows
bool IsAbsolutePath(std::string_view path, OS os);
bool pathWithinRoot(std::string_view path, std::string_view root, OS os);

// Resolves symbolic links of an existing path; an error when it cannot.
using LinkResolver = std::function<Result<std::string>(const std::string&)>;
bool commandPathEntryAllowed(std::string_view entry, const std::vector<commandBoundary>& boundaries, OS os,
                             const LinkResolver& resolve);
// The environment with every search-path entry pruned; fails with "PATH has
// no trusted absolute directories" rather than hand a child an empty one.
Result<std::vector<std::string>> sanitizePathEntries(const std::vector<std::string>& environment,
                                                     const std::vector<commandBoundary>& boundaries, OS os,
                                                     const LinkResolver& resolve);

Result<std::vector<commandBoundary>> CommandBoundaries(std::string_view dir, const std::vector<std::string>& extraRoots);
Result<std::vector<std::string>> SanitizePath(const std::vector<std::string>& environment, std::string_view dir,
                                              const std::vector<std::string>& extraRoots);

// The package manager `name` as a child started in `dir` finds it, on
// PATH's absolute entries (subprocess::FindFor): run as root for the owner
// of the HOME, the copy the owner may run. The bare name when there is
// none at all, which the caller refuses as not absolute; an error naming
// the folder the owner cannot reach and the ways on where only root can.
Result<std::string> FindManager(const std::string& name, const std::string& dir);

// Refuses an executable inside any boundary with "refuse to execute
// project-local package manager".
Status CheckExecutableOutsideProject(std::string_view executable, const std::vector<commandBoundary>& boundaries);

// Environment entries that keep a package manager (`yarn`, `pnpm`, `npm`
// ..., or corepack's shim of one) from taking code or another release from
// files in and above the folder it runs in: corepack reads no
// packageManager field or .corepack.env and pins nothing, Yarn loads no
// yarnPath, pnpm loads no .pnpmfile.cjs (pnpm 10 reads the npm_config_
// spelling, pnpm 11 the pnpm_config_ one) and switches to no other release.
std::vector<std::string> NoProjectCodeEnv(std::string_view manager);

struct Command {
  std::string Program;  // absolute, already validated; executed as is, never looked up
  std::vector<std::string> Args;  // argv[1..]
  std::string Dir;
  std::vector<std::string> Env;
  size_t MaxOutputBytes = 64 << 20;  // per stream
};

struct CommandResult {
  int ExitCode = -1;  // -1 when ended by a signal
  std::string Stdout, Stderr;
};

// Returned by Run when a stream passes MaxOutputBytes (the tree is killed).
const Error& ErrOutputExceeded();  // "command output exceeded its limit"

// Starts the command in its own process group and waits for it. Cancelling
// `ctx` ends the whole tree; on return no process of the tree is left, also
// not one that moved to a session of its own. Output beyond MaxOutputBytes
// fails the run.
Result<CommandResult> Run(const Context& ctx, const Command& command);

// As Run, but every chunk read from standard output (stream 1) and standard
// error (stream 2) goes to `sink` instead of into the result, and no output
// limit applies: the sink bounds what it keeps. A failed exit is reported
// without the output.
using OutputSink = std::function<void(int stream, std::string_view chunk)>;
Result<CommandResult> Run(const Context& ctx, const Command& command, const OutputSink& sink);

}  // namespace zolva::jsexec
