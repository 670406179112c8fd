#include "frame/tempdirs.h"

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "base/exithook.h"

namespace zolva::tempdirs {

namespace {

// Within the exit hooks' budget: writers finish their chunk in well under
// this, and a folder its owner is removing at the same time is retried.
constexpr std::chrono::milliseconds kWritersWait{100};
constexpr std::chrono::milliseconds kRemoveWait{250};

struct Live {
  std::mutex mu;
  std::set<std::string> dirs;
  bool hooked = false;  // one exit hook serves every folder
  // A lease is taken on every chunk an extraction writes, so it costs two
  // atomic steps and no lock: a writer counts itself in, then looks at
  // `closing`; the hook sets `closing`, then waits for the count to drain.
  // Either the hook sees the writer, or the writer sees the hook.
  std::atomic<bool> closing{false};  // the hook is removing the folders
  std::atomic<int> writers{0};       // leases held
};

// Never destroyed: the hook may run from the signal task during teardown.
Live& live() {
  static auto* l = new Live;
  return *l;
}

void removeAll() {
  Live& l = live();
  std::set<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    l.closing = true;
    taken.swap(l.dirs);
    l.hooked = false;
  }
  const auto drained = std::chrono::steady_clock::now() + kWritersWait;
  while (l.writers.load() > 0 && std::chrono::steady_clock::now() < drained)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // An owner may be removing the same tree: a removal that met its files
  // vanishing is tried again until the folder is gone.
  const auto until = std::chrono::steady_clock::now() + kRemoveWait;
  for (const std::string& d : taken) {
    for (;;) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
      if (!std::filesystem::exists(d, ec) || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // A forced exit ends the process now; anything later (a test running the
  // hooks) may make folders again.
  l.closing = false;
}

}  // namespace

std::string SystemTempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

Result<std::string> Make(std::string_view prefix) { return MakeIn(SystemTempDir(), prefix); }

Result<std::string> MakeIn(const std::string& parent, std::string_view prefix) {
  std::string dir = parent + "/" + std::string(prefix) + "XXXXXX";
  Live& l = live();
  // Made and registered under the lock, so the hook either removes the
  // folder or runs before it exists.
  std::lock_guard<std::mutex> lock(l.mu);
  if (l.closing) return ErrExiting();
  if (::mkdtemp(dir.data()) == nullptr) return NewError(std::strerror(errno));
  l.dirs.insert(dir);
  if (!l.hooked) {
    l.hooked = true;
    (void)exithook::Register(removeAll);
  }
  return dir;
}

void Forget(const std::string& dir) {
  Live& l = live();
  std::lock_guard<std::mutex> lock(l.mu);
  l.dirs.erase(dir);
}

WriteLease::WriteLease() {
  Live& l = live();
  ++l.writers;
  if (l.closing) {
    --l.writers;
    return;
  }
  held_ = true;
}

WriteLease::~WriteLease() {
  if (held_) --live().writers;
}

Error ErrExiting() {
  static const Error e = NewError("the program is exiting");
  return e;
}

}  // namespace zolva::tempdirs
