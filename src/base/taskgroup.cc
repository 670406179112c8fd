#include "base/taskgroup.h"

#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

struct TaskGroup::Shared {
  std::mutex mu;
  std::deque<std::function<Error(const Context&)>> queue;
  int active = 0;  // workers not yet finished
  Error first;
  std::vector<std::thread> workers;
};

TaskGroup::TaskGroup(Context ctx, int limit)
    : ctx_(std::move(ctx)), limit_(limit < 1 ? 1 : limit), s_(std::make_unique<Shared>()) {}

TaskGroup::TaskGroup(std::pair<Context, CancelFunc> cancellable, int limit)
    : ctx_(std::move(cancellable.first)),
      cancel_(std::move(cancellable.second)),
      limit_(limit < 1 ? 1 : limit),
      s_(std::make_unique<Shared>()) {}

TaskGroup TaskGroup::CancelOnFirstError(const Context& ctx, int limit) { return TaskGroup(WithCancel(ctx), limit); }

TaskGroup::~TaskGroup() {
  (void)Wait();
  if (cancel_) cancel_();
}

void TaskGroup::Go(std::function<Error(const Context&)> task) {
  std::unique_lock<std::mutex> held(s_->mu);
  s_->queue.push_back(std::move(task));
  // A worker that finds the queue empty ends, so one is started whenever
  // fewer than the limit are live; finished ones are joined by Wait.
  if (s_->active >= limit_) return;
  try {
    s_->workers.emplace_back([this] { work(); });
    ++s_->active;
    return;
  } catch (const std::system_error&) {
    // The system starts no more threads: the workers already running take
    // the task in turn; with none, it runs here.
  }
  if (s_->active > 0) return;
  std::function<Error(const Context&)> now = std::move(s_->queue.back());
  s_->queue.pop_back();
  held.unlock();
  Error err = runTask(ctx_, now);
  held.lock();
  if (!err || s_->first) return;
  s_->first = std::move(err);
  if (cancel_) cancel_();
}

void TaskGroup::work() {
  for (;;) {
    std::function<Error(const Context&)> task;
    {
      std::lock_guard<std::mutex> held(s_->mu);
      if (s_->queue.empty()) {
        --s_->active;
        return;
      }
      task = std::move(s_->queue.front());
      s_->queue.pop_front();
    }
    Error err = runTask(ctx_, task);
    if (!err) continue;
    std::lock_guard<std::mutex> held(s_->mu);
    if (s_->first) continue;
    s_->first = std::move(err);
    if (cancel_) cancel_();
  }
}

Error TaskGroup::Wait() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> held(s_->mu);
    workers.swap(s_->workers);
  }
  for (std::thread& t : workers) t.join();
  std::lock_guard<std::mutex> held(s_->mu);
  return s_->first;
}

}  // namespace zolva
