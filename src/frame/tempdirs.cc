#include "frame/tempdirs.h"

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/confined_dir.h"
#include "base/exithook.h"
#include "base/files.h"

namespace zolva::tempdirs {

namespace {

// Within the exit hook's budget (exithook::kRemovalLimit): writers finish
// their chunk in well under this, and a folder its owner is removing at the
// same time is retried.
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
  std::atomic<bool> closing{false};  // the hook has begun removing the folders
  std::atomic<int> writers{0};       // leases held
};

// Never destroyed: the hook may run from the signal task during teardown.
Live& live() {
  static auto* l = new Live;
  return *l;
}

// Large files whose names a forced exit (or an ending command) removed stay
// open here until the process's last step hands them to a holder, which
// frees their blocks once the process has ended: outside the exit hooks'
// budget and outside the wait of whoever ran the command, so the names go
// in moments however slowly a file system frees gigabytes of extracted
// archives. Each removal keeps its files in a list of its own and hands
// them over here after, under `keptMu`, so that removals running side by
// side (the owners' and the hook's) never wait for one another.
std::mutex& keptMu() {
  static auto* m = new std::mutex;
  return *m;
}

files::ConfinedDir::KeptOpen& keptOpen() {
  static auto* k = [] {
    auto* kept = new files::ConfinedDir::KeptOpen;
    // The process is ending: it may hold as many descriptors as it is
    // allowed, less a few for the tasks still running.
    constexpr rlim_t kMost = 65536, kSpare = 256;
    struct rlimit lim {};
    rlim_t soft = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
      soft = lim.rlim_cur;
      const rlim_t wanted = std::min(lim.rlim_max, kMost);
      if (wanted > soft) {
        lim.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &lim) == 0) soft = wanted;
      }
    }
    kept->cap = static_cast<size_t>(soft > kSpare * 2 ? soft - kSpare : soft / 2);
    // Freeing is paid per block: any file past a few pages is worth a
    // descriptor.
    kept->large = 64 << 10;
    return kept;
  }();
  return *k;
}

// `dir` and everything in it, through its parent folder, its large files
// kept open until the process ends.
Status removeTree(const std::string& dir) {
  const size_t slash = dir.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  Result<files::ConfinedDir> at = files::ConfinedDir::Open(parent);
  if (!at.ok()) return at.error();
  files::ConfinedDir::KeptOpen mine;
  {
    std::lock_guard<std::mutex> lock(keptMu());
    const files::ConfinedDir::KeptOpen& all = keptOpen();
    mine.cap = all.cap > all.fds.size() ? all.cap - all.fds.size() : 0;
    mine.large = all.large;
  }
  Status removed = at->RemoveAllKeepingOpen(dir.substr(slash + 1), mine);
  std::lock_guard<std::mutex> lock(keptMu());
  auto& fds = keptOpen().fds;
  for (files::UniqueFd& fd : mine.fds) fds.push_back(std::move(fd));
  return removed;
}

void removeAll() {
  Live& l = live();
  std::set<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    // For good: the process ends once the hooks have run, and a folder made
    // after them would outlive it.
    l.closing = true;
    taken.swap(l.dirs);
    l.hooked = false;
  }
  const auto drained = std::chrono::steady_clock::now() + kWritersWait;
  while (l.writers.load() > 0 && std::chrono::steady_clock::now() < drained)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // An owner may be removing the same tree: a removal that met its files
  // vanishing is tried again until the folder is gone. Each folder has its
  // own window, after a first try that a busy file system may hold up.
  for (const std::string& d : taken) {
    const auto until = std::chrono::steady_clock::now() + kRemoveWait;
    for (;;) {
      (void)removeTree(d);
      if (!files::Exists(d) || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace

std::string SystemTempDir() { return files::TempRoot(); }

Result<std::string> Make(std::string_view prefix) {
  return MakeIn(SystemTempDir(), prefix, files::Confinement::OwnTemporary());
}

Result<std::string> MakeIn(const std::string& parent, std::string_view prefix, const files::Confinement& confinement) {
  Live& l = live();
  // Made and registered under the lock, so the hook either removes the
  // folder or runs before it exists.
  std::lock_guard<std::mutex> lock(l.mu);
  if (l.closing) return ErrExiting();
  Result<std::string> made = files::MakeTempDirIn(parent, prefix, confinement);
  if (!made.ok()) return NewError(made.error().Message());
  const std::string& dir = *made;
  l.dirs.insert(dir);
  if (!l.hooked) {
    l.hooked = true;
    (void)exithook::Register(removeAll, exithook::Budget::kRemoval);
  }
  return dir;
}

void RemoveWhileEnding(const std::string& dir) {
  (void)removeTree(dir);
  Forget(dir);
}

Status Remove(const std::string& dir) {
  Status removed = files::RemoveAllConfined(dir, files::Confinement::OwnTemporary());
  Forget(dir);
  return removed;
}

void HandOverKeptFiles() {
  std::lock_guard<std::mutex> lock(keptMu());
  (void)keptOpen().HandToHolder();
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

void ReopenForTest() {
  Live& l = live();
  std::lock_guard<std::mutex> lock(l.mu);
  l.closing = false;
  std::lock_guard<std::mutex> kept(keptMu());
  keptOpen().fds.clear();
}

Error ErrExiting() {
  static const Error e = NewError("the program is exiting");
  return e;
}

}  // namespace zolva::tempdirs
