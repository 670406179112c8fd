#include "base/taskgroup.h"

namespace zolva {

TaskGroup::TaskGroup(Context ctx, int limit) : ctx_(std::move(ctx)), limit_(limit < 1 ? 1 : limit) {}

TaskGroup::TaskGroup(std::pair<Context, CancelFunc> cancellable, int limit)
    : ctx_(std::move(cancellable.first)), cancel_(std::move(cancellable.second)), limit_(limit < 1 ? 1 : limit) {}

TaskGroup TaskGroup::CancelOnFirstError(const Context& ctx, int limit) { return TaskGroup(WithCancel(ctx), limit); }

TaskGroup::~TaskGroup() {
  (void)Wait();
  if (cancel_) cancel_();
}

void TaskGroup::Go(std::function<Error(const Context&)> task) {
  std::lock_guard<std::mutex> held(mu_);
  queue_.push_back(std::move(task));
  // A worker that finds the queue empty ends, so one is started whenever
  // fewer than the limit are live; finished ones are joined by Wait.
  if (active_ < limit_) {
    ++active_;
    workers_.emplace_back([this] { work(); });
  }
}

void TaskGroup::work() {
  for (;;) {
    std::function<Error(const Context&)> task;
    {
      std::lock_guard<std::mutex> held(mu_);
      if (queue_.empty()) {
        --active_;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    Error err = ctx_.Done() ? ctx_.Err() : task(ctx_);
    if (!err) continue;
    std::lock_guard<std::mutex> held(mu_);
    if (first_) continue;
    first_ = std::move(err);
    if (cancel_) cancel_();
  }
}

Error TaskGroup::Wait() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> held(mu_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  std::lock_guard<std::mutex> held(mu_);
  return first_;
}

}  // namespace zolva
