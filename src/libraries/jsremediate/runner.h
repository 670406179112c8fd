// The only way remediation starts a package manager. A run refuses an
// executable inside the project (or inside the real project of a staged
// copy), hands the child a search path without project directories and,
// for manager commands, a reduced environment whose homes, caches and
// configuration all point into the run directory; each output stream is
// kept as a bounded tail.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/lockfile/resolved.h"

namespace zolva::jsremediate {

inline constexpr int64_t kDefaultCaptureLimit = 65536;
inline constexpr int64_t kLockfileReaderCaptureLimit = 67108864;
inline constexpr std::string_view kStdoutTruncatedMarker = "[stdout truncated]\n";
inline constexpr std::string_view kStderrTruncatedMarker = "[stderr truncated]\n";

struct Command {
  std::string Name;               // looked up on this process's search path
  std::vector<std::string> Args;  // without the executable
  std::vector<std::string> Env;   // NAME=value entries over the base environment
  int64_t CaptureLimit = 0;       // trailing bytes kept per stream; below 1 means 65,536
  bool CleanEnv = false;          // start from the allow-listed environment
  bool CaptureOnly = false;       // do not pass output on to the runner's streams
  std::string sourceRoot;         // the real project when the run directory is a copy of it
  // The manager's own settings that take a file of roots as its whole
  // trust: with CleanEnv, the child trusts the run's roots (trustingRunRoots).
  std::vector<std::string> RootsSettings;
};

struct CommandOutput {
  std::string Stdout, Stderr;
  bool StdoutTruncated = false, StderrTruncated = false;
};

// Both return the process error when the child ran and failed, with what
// it printed; a run refused before the start prints nothing.
class Runner {
 public:
  virtual ~Runner() = default;
  // Standard output, then standard error, each after its truncation marker.
  virtual Error Run(const Context& ctx, const std::string& dir, const Command& command, std::string* output) = 0;
};

class DetailedRunner {
 public:
  virtual ~DetailedRunner() = default;
  virtual Error RunDetailed(const Context& ctx, const std::string& dir, const Command& command,
                            CommandOutput* output) = 0;
};

class ExecRunner : public Runner, public DetailedRunner {
 public:
  std::optional<printable::Writer> Stdout;
  std::optional<printable::Writer> Stderr;
  std::optional<std::vector<std::string>> Env;  // absent: this process's environment

  Error Run(const Context& ctx, const std::string& dir, const Command& command, std::string* output) override;
  Error RunDetailed(const Context& ctx, const std::string& dir, const Command& command,
                    CommandOutput* output) override;
};

// `err` of a child that failed, its message followed by the cleaned,
// bounded end of what the child printed (`output`), which says why.
Error WithChildWords(const Error& err, std::string_view output);

// Keeps the last `limit` bytes written to it.
class tailBuffer {
 public:
  explicit tailBuffer(int64_t limit) : limit_(static_cast<size_t>(limit < 1 ? kDefaultCaptureLimit : limit)) {}
  void Write(std::string_view chunk);
  std::string Bytes() const;
  bool Truncated() const { return truncated_; }

 private:
  // Up to twice the limit before the front is dropped, so a long stream
  // costs linear time.
  std::string data_;
  size_t limit_;
  bool truncated_ = false;
};

// The allow-listed entries of `base` (this process's environment when
// absent): temporary folders, certificates, proxies and the search path.
std::vector<std::string> cleanEnvironment(const std::optional<std::vector<std::string>>& base);
// One entry per name (compared upper-cased) at its first position, spelled
// as its last appearance; entries without "=" or a name are dropped.
std::vector<std::string> mergeEnvironment(const std::optional<std::vector<std::string>>& base,
                                          const std::vector<std::string>& overrides);
// `env` for a manager command that trusts the run's roots and no others,
// once SSL_CERT_FILE names them: that file, made absolute, in each of
// `settings` (the manager's own) and in what Node, Bun and Deno read when
// no setting of the manager's names one, without NODE_EXTRA_CA_CERTS,
// which Node trusts beside any of them; `env` as it is when the variable
// is unset, the managers keeping their own defaults. A file that cannot
// serve is refused before the child starts.
Result<std::vector<std::string>> trustingRunRoots(std::vector<std::string> env,
                                                  const std::vector<std::string>& settings);
// Refuses an executable that lies inside the project boundary of `root`,
// lexically or once links are resolved.
Status validateExecutablePath(const std::string& root, const std::string& executable);
// `name` on this process's search path: the first executable candidate, which
// may be relative; `name` itself when none is found.
std::string lookPath(const std::string& name);

// A command for `name` whose homes, caches and configuration all lie in the
// plan's Root; a yarn or pnpm declaration in ManagerVersion runs through
// corepack so that exactly the declared release starts.
Command managerCommand(const std::string& name, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const Plan& plan);

// The lockfile codecs' runner interface over a Runner, every run isolated
// like a manager command and its output never cut.
class jslockfileRunner : public jslockfile::CommandRunner {
 public:
  jslockfileRunner(Runner* runner, std::string sourceRoot) : runner_(runner), sourceRoot_(std::move(sourceRoot)) {}
  Result<jslockfile::CommandOutput> Output(const Context& ctx, const std::string& dir, const std::string& name,
                                           const std::vector<std::string>& args) override;

 private:
  Runner* runner_;
  std::string sourceRoot_;
};

}  // namespace zolva::jsremediate
