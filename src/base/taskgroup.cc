#include "base/taskgroup.h"

#include <new>
#include <system_error>

namespace zolva {

Error OutOfMemoryError() { return NewError(std::string(kOutOfMemoryText)); }

Error ResourceRefusedError(const char* what) { return Errorf("{}: {}", kResourceRefusedText, what); }

namespace {

// A task's thread has no caller to hand an exception to: it becomes the
// task's error.
Error runTask(const Context& ctx, const std::function<Error(const Context&)>& task) {
  if (ctx.Done()) return ctx.Err();
  try {
    return task(ctx);
  } catch (const std::bad_alloc&) {
    return OutOfMemoryError();
  } catch (const std::system_error& e) {
    return ResourceRefusedError(e.what());
  }
}

}  // namespace

TaskGroup::TaskGroup(Context ctx, int limit) : ctx_(std::move(ctx)), limit_(limit < 1 ? 1 : limit) {}

TaskGroup::TaskGroup(std::pair<Context, CancelFunc> cancellable, int limit)
    : ctx_(std::move(cancellable.first)), cancel_(std::move(cancellable.second)), limit_(limit < 1 ? 1 : limit) {}

TaskGroup TaskGroup::CancelOnFirstError(const Context& ctx, int limit) { return TaskGroup(WithCancel(ctx), limit); }

TaskGroup::~TaskGroup() {
  (void)Wait();
  if (cancel_) cancel_();
}

void TaskGroup::Go(std::function<Error(const Context&)> task) {
  std::unique_lock<std::mutex> held(mu_);
  queue_.push_back(std::move(task));
  // A worker that finds the queue empty ends, so one is started whenever
  // fewer than the limit are live; finished ones are joined by Wait.
  if (active_ >= limit_) return;
  try {
    workers_.emplace_back([this] { work(); });
    ++active_;
    return;
  } catch (const std::system_error&) {
    // The system starts no more threads: the workers already running take
    // the task in turn; with none, it runs here.
  }
  if (active_ > 0) return;
  std::function<Error(const Context&)> now = std::move(queue_.back());
  queue_.pop_back();
  held.unlock();
  Error err = runTask(ctx_, now);
  held.lock();
  if (!err || first_) return;
  first_ = std::move(err);
  if (cancel_) cancel_();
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
    Error err = runTask(ctx_, task);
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
