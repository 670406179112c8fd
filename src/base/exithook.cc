#include "base/exithook.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zolva::exithook {

namespace {

struct Registry {
  std::mutex mu;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, Hook> hooks;
};

// Never destroyed: hooks may run from a signal-handling task while the main
// task is already tearing down static objects.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

Unregister Register(Hook hook) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::uint64_t id = r.nextId++;
  r.hooks.emplace(id, std::move(hook));
  return [id] {
    Registry& reg = registry();
    std::lock_guard<std::mutex> l(reg.mu);
    reg.hooks.erase(id);
  };
}

void Run() {
  std::map<std::uint64_t, Hook> taken;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    taken.swap(r.hooks);
  }
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (it->second) it->second();
  }
}

bool RunWithin(std::chrono::milliseconds limit) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
  };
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
  return done->cv.wait_for(lock, limit, [&] { return done->finished; });
}

}  // namespace zolva::exithook
