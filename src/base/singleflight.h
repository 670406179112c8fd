// Request coalescing: concurrent callers of one key share one call of the
// work and its answer, error included. Nothing is kept once the call ends,
// so a later caller runs the work again (callers cache answers themselves).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"

namespace zolva {

template <class T>
class SingleFlight {
 public:
  // Runs `work` unless a call for `key` is in flight, then waits for that
  // one. The first caller runs it on its own thread.
  Result<T> Do(const std::string& key, const std::function<Result<T>()>& work) {
    std::unique_lock<std::mutex> lock(mu_);
    if (auto it = calls_.find(key); it != calls_.end()) {
      std::shared_ptr<call> shared = it->second;
      shared->done.wait(lock, [&] { return shared->finished; });
      return *shared->answer;
    }
    auto mine = std::make_shared<call>();
    calls_[key] = mine;
    lock.unlock();
    Result<T> answer = work();
    lock.lock();
    mine->answer = std::make_unique<Result<T>>(answer);
    mine->finished = true;
    calls_.erase(key);
    mine->done.notify_all();
    return answer;
  }

 private:
  struct call {
    std::condition_variable done;
    bool finished = false;
    std::unique_ptr<Result<T>> answer;
  };
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<call>> calls_;
};

}  // namespace zolva
