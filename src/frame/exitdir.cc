#include "frame/exitdir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "base/exithook.h"
#include "base/printable.h"
#include "base/result.h"
#include "frame/signals.h"

#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace zolva::exitdir {

namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string errnoText(int err) { return lowerFirst(std::strerror(err)); }

// The watcher cannot do its job: say why, give the exit hooks their chance
// (a forced exit must still restore what they guard), then end the process.
[[noreturn]] void fail(const std::string& message) {
  printable::Stderr() << message << '\n' << std::flush;
  exithook::RunWithin(signals::kHookTimeLimit);
  std::fflush(stdout);
  std::_Exit(2);
}

void reportWatcherError(const std::string& why) {
  printable::Stderr() << "error from watcher.Errors: " << why << std::flush;
}

// Whether the directory holds at least one entry.
Result<bool> hasEntries(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return NewError("open " + dir + ": " + lowerFirst(ec.message()));
  return it != std::filesystem::directory_iterator();
}

enum class Outcome { kCreated, kEnded };

#if defined(__linux__)

// Entry creations in one directory, through inotify; a second descriptor
// wakes the wait when the context is done, so no task outlives its use.
class Watcher {
 public:
  static Result<std::unique_ptr<Watcher>> Create() {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return NewError(errnoText(errno));
    return std::unique_ptr<Watcher>(new Watcher(fd));
  }
  ~Watcher() { close(fd_); }

  Status Add(const std::string& dir) {
    // Renames into the directory count as creations, as atomic writers use them.
    if (inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      return NewError(errnoText(errno));
    }
    dir_ = dir;
    return OkStatus();
  }

  Outcome WaitForCreation(const Context& ctx) {
    int wake[2];
    if (pipe(wake) != 0) return waitLoop(-1);
    for (int fd : wake) fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The callback may outlive this wait, so it owns its write end.
    auto writeEnd = std::shared_ptr<int>(new int(wake[1]), [](int* p) {
      close(*p);
      delete p;
    });
    CancelFunc unhook = ctx.OnDone([writeEnd] {
      char b = 0;
      ssize_t ignored = write(*writeEnd, &b, 1);
      (void)ignored;
    });
    writeEnd.reset();
    Outcome out = waitLoop(wake[0]);
    unhook();
    close(wake[0]);
    return out;
  }

 private:
  explicit Watcher(int fd) : fd_(fd) {}

  Outcome waitLoop(int wakeFd) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      int n = poll(p, wakeFd >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reportWatcherError(errnoText(errno));
        return Outcome::kEnded;
      }
      if (wakeFd >= 0 && p[1].revents != 0) return Outcome::kEnded;
      ssize_t got = read(fd_, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // A broken stream would make the loop spin; it ends like a closed one.
        reportWatcherError(got < 0 ? errnoText(errno) : "unexpected end of events");
        return Outcome::kEnded;
      }
      for (ssize_t off = 0; off < got;) {
        auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) return Outcome::kCreated;
        if (ev->mask & IN_IGNORED) return Outcome::kEnded;  // the directory is gone
        if (ev->mask & IN_Q_OVERFLOW) {
          reportWatcherError("queue or buffer overflow");
          // The lost events may have held the creation we wait for.
          auto any = hasEntries(dir_);
          if (any.ok() && *any) return Outcome::kCreated;
        }
      }
    }
  }

  int fd_;
  std::string dir_;
};

#else

// Portable fallback (a native watcher, e.g. ReadDirectoryChangesW on Windows,
// can take its place): the directory starts empty, so any entry that shows up
// is a creation.
class Watcher {
 public:
  static Result<std::unique_ptr<Watcher>> Create() { return std::make_unique<Watcher>(); }

  Status Add(const std::string& dir) {
    auto any = hasEntries(dir);
    if (!any.ok()) return any.error();
    dir_ = dir;
    return OkStatus();
  }

  Outcome WaitForCreation(const Context& ctx) {
    for (;;) {
      if (ctx.WaitFor(std::chrono::milliseconds(200))) return Outcome::kEnded;
      auto any = hasEntries(dir_);
      if (!any.ok()) {
        reportWatcherError(any.error().Message());
        continue;
      }
      if (*any) return Outcome::kCreated;
    }
  }

 private:
  std::string dir_;
};

#endif

void watch(const std::string& dir, const Context& ctx, const CancelFunc& cancel) {
  auto watcher = Watcher::Create();
  if (!watcher.ok()) fail("failed to create watcher: " + watcher.error().Message());
  if (auto added = (*watcher)->Add(dir); !added.ok()) {
    fail("failed to add exit dir to watcher: " + added.error().Message());
  }
  auto any = hasEntries(dir);
  if (!any.ok()) fail("failed to read exitdir for files: " + any.error().Message());
  if (*any || (*watcher)->WaitForCreation(ctx) == Outcome::kCreated) cancel();
}

}  // namespace

Context Aware(const Context& ctx) {
  const char* value = std::getenv("EXIT_DIR");
  if (value == nullptr || *value == '\0') return ctx;
  std::string dir(value);
  if (dir.back() == '/') dir.pop_back();
  dir += '/';
  auto [watched, cancel] = WithCancel(ctx);
  std::thread(watch, std::move(dir), watched, cancel).detach();
  return watched;
}

}  // namespace zolva::exitdir
