// Detached tasks counted so that their owner can wait for them: the count
// lives apart from the owner, so a task's last step never touches an owner
// that has already stopped waiting and gone.
#pragma once

#include <functional>
#include <memory>

namespace zolva::forwarding {

class WaitGroup {
 public:
  WaitGroup();

  // Runs `task` on a thread of its own; whatever it holds is released
  // before the task counts as ended.
  void Go(std::function<void()> task);
  void Wait();

 private:
  // The count and its signal (waitgroup.cc), shared with every task.
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zolva::forwarding
