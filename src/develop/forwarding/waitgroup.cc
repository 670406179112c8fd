#include "develop/forwarding/waitgroup.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zolva::forwarding {

struct WaitGroup::State {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
};

WaitGroup::WaitGroup() : state_(std::make_shared<State>()) {}

void WaitGroup::Go(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> held(state_->mu);
    ++state_->count;
  }
  std::thread([state = state_, task = std::move(task)]() mutable {
    {
      std::function<void()> run = std::move(task);
      run();
    }
    std::lock_guard<std::mutex> held(state->mu);
    if (--state->count == 0) state->cv.notify_all();
  }).detach();
}

void WaitGroup::Wait() {
  std::unique_lock<std::mutex> held(state_->mu);
  state_->cv.wait(held, [&] { return state_->count == 0; });
}

}  // namespace zolva::forwarding
