/*
 * Runs one image build as a child process and condenses it into a BuildResult. Build feeds the
 * Dockerfile to the CLI's standard input, reads standard output on the calling thread and standard
 * error on a second one, while a third watches for silence. The readers share an activityTracker
 * and a sharedLog, each with its own mutex. Every early stop goes through cancelling the build
 * context, whose callback kills the child. The readers are joined first, then the watchdog, and
 * the log is taken after both.
 */
#include "agent/engine/build.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/engine/cli.h"
#include "agent/engine/process.h"
#include "agent/engine/timeout.h"
#include "agent/shared/progress.h"
#include "base/files.h"
#include "base/gotext.h"

namespace zolva::agent::docker {
namespace {

constexpr Duration kDefaultTimeout = std::chrono::minutes(30);
constexpr Duration kDefaultIdleTimeout = std::chrono::minutes(3);
constexpr size_t kMaxLine = 1 << 20;
// Silence is looked for only this often, so a hang is noticed up to about one period late: with a
// 3 minute limit, between 180 and 185 seconds after the last output.
constexpr auto kWatchdogPeriod = std::chrono::seconds(5);

// The time of the last output, written by both readers and polled by the watchdog. It starts at
// construction, so a build that prints nothing at all still gets the full idle limit.
class activityTracker {
 public:
  explicit activityTracker(Duration idle) : idleTimeout_(idle), lastActivity_(Clock::now()) {}
  void recordActivity() {
    std::lock_guard lock(mu_);
    lastActivity_ = Clock::now();
  }
  bool isIdle() {
    std::lock_guard lock(mu_);
    return Clock::now() - lastActivity_ > idleTimeout_;
  }

 private:
  std::mutex mu_;
  Duration idleTimeout_;
  Clock::time_point lastActivity_;
};

// The common log of both streams. Grown with realloc, which moves large
// blocks by remapping pages rather than copying them: a build's output is
// held whole, and copying it at every doubling cost more than reading it.
class sharedLog {
 public:
  sharedLog() = default;
  // The buffer is owned through a raw pointer, so a copy would free it twice.
  sharedLog(const sharedLog&) = delete;
  sharedLog& operator=(const sharedLog&) = delete;
  ~sharedLog() { std::free(data_); }

  // Whole lines, each already ending in "\n": one lock per batch keeps the
  // two streams from mixing within a line.
  void addLines(std::string_view lines) {
    std::lock_guard lock(mu_);
    if (size_ + lines.size() > cap_) {
      // Takes the largest of double the capacity, the size needed now and 1 MiB. A first batch of
      // 10 bytes allocates 1 MiB; 100 bytes more on a full 1 MiB buffer grow it to 2 MiB.
      size_t cap = std::max({cap_ * 2, size_ + lines.size(), size_t(1) << 20});
      // The result goes into a local first: when realloc fails, the old block stays valid and
      // data_ must keep owning it, with the lines gathered so far.
      char* grown = static_cast<char*>(std::realloc(data_, cap));
      if (!grown) return;  // out of memory: the rest of the log is lost, not the build
      data_ = grown;
      cap_ = cap;
    }
    std::memcpy(data_ + size_, lines.data(), lines.size());
    size_ += lines.size();
  }
  std::string take() {
    std::lock_guard lock(mu_);
    // data_ is still null when nothing was logged, and a std::string must not be built from a null
    // pointer.
    return std::string(data_ ? data_ : "", size_);
  }

 private:
  std::mutex mu_;
  char* data_ = nullptr;
  size_t size_ = 0, cap_ = 0;
};

// Reads one stream line by line into the log. A line over 1 MiB ends the
// capture of that stream, but the stream is still read to its end, so the
// CLI never blocks on a full pipe (and is then taken for hung).
void streamOutput(int fd, activityTracker& tracker, sharedLog& log) {
  std::string line, batch;
  bool capturing = true;
  char buf[64 << 10];
  // Ends a line in the batch with exactly one "\n", dropping one "\r" before it, so CRLF output is
  // logged like LF output.
  auto finishLine = [&](std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    batch.append(l);
    batch += '\n';
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    tracker.recordActivity();  // every line of this read arrived now
    if (!capturing) continue;
    std::string_view chunk(buf, static_cast<size_t>(n));
    // `line` carries an unfinished line from one read to the next. If "ab" arrives and then
    // "c\nd", the first read leaves "ab", the second logs "abc" and keeps "d".
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      // Tested before appending, so `line` never grows past the limit; a line of exactly 1 MiB is
      // still kept. The overlong line is dropped whole, but lines already in the batch are logged
      // below.
      if (line.size() + piece.size() > kMaxLine) {
        capturing = false;
        line.clear();
        break;
      }
      if (nl == std::string_view::npos) {
        line.append(piece);
        break;
      }
      if (line.empty()) {
        finishLine(piece);
      } else {
        line.append(piece);
        finishLine(line);
        line.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    if (!batch.empty()) {
      log.addLines(batch);
      batch.clear();
    }
  }
  // The stream may end without a newline; the last line is then logged with one added.
  if (capturing && !line.empty()) {
    finishLine(line);
    log.addLines(batch);
  }
}

// Unset values add nothing: an empty text, false, an empty list or the number 0. A list repeats
// its option, so two labels give "--label a --label b". Progress isn't handled here because
// buildCommandArgs passes it in every case.
void appendFlagArgs(std::vector<std::string>& a, const DockerBuildFlags& f) {
  auto text = [&](const char* name, const std::string& v) {
    if (!v.empty()) a.insert(a.end(), {name, v});
  };
  auto flag = [&](const char* name, bool v) {
    if (v) a.push_back(name);
  };
  auto list = [&](const char* name, const std::vector<std::string>& vs) {
    for (const auto& v : vs) a.insert(a.end(), {name, v});
  };
  auto number = [&](const char* name, int64_t v) {
    if (v != 0) a.insert(a.end(), {name, std::to_string(v)});
  };
  text("--target", f.Target);
  flag("--no-cache", f.NoCache);
  flag("--pull", f.Pull);
  text("--platform", f.Platform);
  flag("--quiet", f.Quiet);
  list("--secret", f.Secrets);
  list("--ssh", f.SSH);
  list("--cache-from", f.CacheFrom);
  list("--cache-to", f.CacheTo);
  list("--label", f.Labels);
  text("--network", f.Network);
  list("--add-host", f.AddHost);
  flag("--compress", f.Compress);
  flag("--force-rm", f.ForceRM);
  flag("--rm", f.RM);
  text("--memory", f.Memory);
  text("--memory-swap", f.MemorySwap);
  text("--cpuset-cpus", f.CPUSetCPUs);
  text("--cpuset-mems", f.CPUSetMems);
  number("--cpu-period", f.CPUPeriod);
  number("--cpu-quota", f.CPUQuota);
  number("--cpu-shares", f.CPUShares);
  text("--shm-size", f.ShmSize);
  flag("--squash", f.Squash);
  list("--security-opt", f.SecurityOpt);
  list("--ulimit", f.Ulimit);
  text("--iidfile", f.IIDFile);
}

// The image id file the engine wrote into our temporary folder.
std::string readTrimmed(const std::string& path, bool& ok) {
  Result<std::string> text = files::ReadBounded(path, files::kMaxSettingsFileBytes, files::Confinement::OwnTemporary());
  // An unreadable file and an empty one both return an empty string; `ok` tells them apart.
  ok = text.ok();
  return ok ? gotext::TrimSpace(*text) : std::string();
}

// Removes the file on whichever path Build returns. An empty path means there is nothing to
// remove, and a failed removal is ignored.
struct tempFile {
  std::string path;
  ~tempFile() {
    if (!path.empty()) (void)files::RemoveConfined(path, files::Confinement::OwnTemporary());
  }
};

}  // namespace

// Zero or a negative count keeps the whole text. A final newline counts as an extra empty piece:
// "a\nb\n" splits into three, so a limit of 2 gives "a\nb".
std::string truncateDockerfile(const std::string& text, int lines) {
  if (lines <= 0) return text;
  std::vector<std::string> pieces = gotext::Split(text, "\n");
  if (pieces.size() <= static_cast<size_t>(lines)) return text;
  pieces.resize(static_cast<size_t>(lines));
  return gotext::Join(pieces, "\n");
}

std::vector<std::string> buildCommandArgs(const std::string& iidfile, const std::string& context_dir,
                                          const std::string& cli, const BuildOptions& opts) {
  // "-f -" makes the CLI read the Dockerfile from standard input, where Build supplies it.
  std::vector<std::string> a{"buildx", "build", "-f", "-", "-t", opts.Tag, "--iidfile", iidfile};
  // Some buildx drivers leave the result in the build cache; --load puts it into the local image
  // store.
  if (!isPodman(cli)) a.push_back("--load");
  // Plain progress prints ordinary lines, which suits the line-based log.
  a.push_back("--progress=" + (opts.Flags.Progress.empty() ? std::string("plain") : opts.Flags.Progress));
  for (const auto& [name, value] : opts.BuildArgs) {  // std::map: ascending byte order
    a.push_back("--build-arg");
    a.push_back(name + "=" + value);
  }
  appendFlagArgs(a, opts.Flags);
  // The context folder is the positional argument and comes after all options.
  a.push_back(context_dir.empty() ? "." : context_dir);
  return a;
}

// For display only; the child gets the unmasked arguments. "TOKEN=abc" after "--build-arg" is
// shown as "TOKEN=***", and a value without "=" keeps its text and gains "=***".
std::string announcedArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string shown = args[i];
    // Build arguments often carry tokens: the user sees only their names.
    if (i > 0 && args[i - 1] == "--build-arg") shown = shown.substr(0, shown.find('=')) + "=***";
    if (!out.empty()) out += ' ';
    out += shown;
  }
  return out;
}

// Searches from the end, so the last line that mentions a failure wins over earlier ones. Without
// such a line the run's own error is used, then a fixed text.
std::string parseBuildError(const std::string& logs, const Error& run_error) {
  std::vector<std::string> lines = gotext::Split(logs, "\n");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string lower = gotext::ToLower(gotext::TrimSpace(*it));
    if (lower.find("error") != std::string::npos || lower.find("failed") != std::string::npos ||
        lower.find("returned a non-zero code") != std::string::npos) {
      return gotext::TrimSpace(*it);
    }
  }
  if (run_error) return run_error.Message();
  return "build failed";
}

Result<BuildResult> Build(const Context& parent, BuildOptions opts) {
  Duration total = opts.Timeout.count() != 0 ? opts.Timeout : config::GetTimeout(kBuildTimeoutEnv, kDefaultTimeout);
  Duration idle = opts.IdleTimeout.count() != 0 ? opts.IdleTimeout
                                                : config::GetTimeout(kBuildIdleTimeoutEnv, kDefaultIdleTimeout);
  auto [ctx, cancelBuild] = WithTimeout(parent, total);
  // Releases the timeout context on every return below.
  struct release {
    CancelFunc f;
    ~release() { f(); }
  } releaseBuild{cancelBuild};

  std::string dockerfile = truncateDockerfile(opts.Dockerfile, opts.TargetLine);
  ZOLVA_ASSIGN_OR_RETURN(std::string cli, ResolveCLI());

  // Declared before the child, so it is destroyed after it and the file outlives the process that
  // writes to it.
  tempFile iid;
  Result<files::TempFile> made = files::MakeTempFile("buildx-iid-");
  if (!made.ok()) return Errorf("failed to create iidfile: {}", std::strerror(files::ErrnoOf(made.error())));
  iid.path = made->path;

  std::vector<std::string> args = buildCommandArgs(iid.path, opts.ContextDir, cli, opts);
  shared::UserMessage("[exec] {} {}\n", cliDisplayName(cli), announcedArgs(args));
  std::vector<std::string> argv{cli};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = Child::Start(argv, std::move(dockerfile));
  if (!child.ok()) return WrapText(child.error(), "failed to start docker build: " + child.error().Message());
  // The total deadline, a cancelled caller and the watchdog all reach the child through this one
  // callback. It holds a pointer into `child`, so it is unregistered below before `child` goes out
  // of scope.
  CancelFunc unkill = ctx.OnDone([c = &*child] { c->Kill(); });

  activityTracker tracker(idle);
  sharedLog log;
  std::atomic<bool> hung{false};
  // Derived from ctx, so the watchdog stops both when the build is cancelled and when stopWatch is
  // called after a normal end.
  auto [watchCtx, stopWatch] = WithCancel(ctx);
  // Structured bindings are captured by copy, by name: clang before 16
  // refuses them in a default capture.
  std::thread watchdog([&, watchCtx = watchCtx, cancelBuild = cancelBuild] {
    while (!watchCtx.WaitFor(kWatchdogPeriod)) {
      if (tracker.isIdle()) {
        // Records why the build was cancelled; ctx alone couldn't tell this from a cancellation by
        // the caller.
        hung = true;
        cancelBuild();
        return;
      }
    }
  });
  // Both streams must be read at the same time: if one waited for the other, the child could block
  // on the full pipe of the unread stream.
  std::thread errReader([&] { streamOutput(child->StderrFd(), tracker, log); });
  streamOutput(child->StdoutFd(), tracker, log);
  errReader.join();
  // The watchdog is stopped only after both readers have finished, since until then a silent child
  // could keep them waiting.
  stopWatch();
  watchdog.join();
  Status run = child->Wait();
  unkill();
  child->CloseOutput();

  BuildResult r;
  r.Logs = log.take();
  // Tested before the exit status: the kill makes the run fail too, and that failure would hide
  // the real reason.
  if (hung) {
    r.Error = fmt::format("build appears hung: no output for {} (configure via {} env var)", FormatDuration(idle),
                          kBuildIdleTimeoutEnv);
    return r;
  }
  if (!run.ok()) {
    // ctx also ends when the parent does, so the timeout message is given only if the parent is
    // still live. Otherwise the log or the run's error supplies the text.
    if (ctx.Err() == DeadlineExceeded() && !parent.Done()) {
      r.Error = fmt::format("build timed out after {} (configure via {} env var)", FormatDuration(total),
                            kBuildTimeoutEnv);
    } else {
      r.Error = parseBuildError(r.Logs, run.error());
    }
    return r;
  }
  bool readable = false;
  r.ImageID = readTrimmed(iid.path, readable);
  if (!readable) return Errorf("failed to read image ID from iidfile: open {}: no such file or directory", iid.path);
  r.Success = true;
  return r;
}

}  // namespace zolva::agent::docker
