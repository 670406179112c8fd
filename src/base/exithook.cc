/*
 * Keeps clean-ups in one process-wide map behind a mutex. Registering gives a hook a rising id,
 * which sets the running order and is the key for removal. Running swaps the whole map out under
 * the lock, and the timed form does so on a detached thread while the caller waits for a flag.
 */
#include "base/exithook.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zolva::exithook {

namespace {

struct Stored {
  Hook hook;
  Budget budget = Budget::kMoments;
};

struct Registry {
  std::mutex mu;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, Stored> hooks;
};

// Never destroyed: hooks may run from a signal-handling task while the main
// task is already tearing down static objects.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// The wait the stored hooks need: `limit`, or the removals' own.
std::chrono::milliseconds neededWithin(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const auto& [id, stored] : r.hooks) {
    // A limit of 2000 ms becomes 5000, one of 8000 stays.
    if (stored.budget == Budget::kRemoval) return std::max(limit, kRemovalLimit);
  }
  return limit;
}

}  // namespace

Unregister Register(Hook hook, Budget budget) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::uint64_t id = r.nextId++;
  r.hooks.emplace(id, Stored{std::move(hook), budget});
  // Ids are not reused, so a late call cannot remove another hook.
  return [id] {
    Registry& reg = registry();
    std::lock_guard<std::mutex> l(reg.mu);
    reg.hooks.erase(id);
  };
}

void Run() {
  std::map<std::uint64_t, Stored> taken;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    taken.swap(r.hooks);
  }
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (it->second.hook) it->second.hook();
  }
}

bool RunWithin(std::chrono::milliseconds limit) {
  // Worked out before the thread starts, since Run empties the registry.
  limit = neededWithin(limit);
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
  };
  // Shared ownership, because the thread may outlive this call after a timeout.
  auto done = std::make_shared<Done>();
  std::thread([done] {
    Run();
    {
      std::lock_guard<std::mutex> lock(done->mu);
      done->finished = true;
    }
    done->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(done->mu);
  // Testing the flag covers hooks that finish before the wait begins, and spurious wake-ups.
  return done->cv.wait_for(lock, limit, [&] { return done->finished; });
}

}  // namespace zolva::exithook
