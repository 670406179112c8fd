// Detached tasks counted so that their owner can wait for them: the count
// lives apart from the owner, so a task's last step never touches an owner
// that has already stopped waiting and gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zolva::forwarding {

class WaitGroup {
 public:
  // Runs `task` on a thread of its own; whatever it holds is released
  // before the task counts as ended.
  void Go(std::function<void()> task) {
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
  void Wait() {
    std::unique_lock<std::mutex> held(state_->mu);
    state_->cv.wait(held, [&] { return state_->count == 0; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zolva::forwarding
