// A bounded group of tasks bound to a command's Context: at most `limit`
// run at once, every task is awaited, and the first error is kept. A failed
// task does not stop the others; a done context stops tasks that have not
// started yet (they report the context's error).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace zolva {

class TaskGroup {
 public:
  // `limit` below 1 means one task at a time.
  TaskGroup(Context ctx, int limit);
  // The same, with the group's context cancelled by the first failure, so
  // that tasks still running can stop and queued ones do not start.
  static TaskGroup CancelOnFirstError(const Context& ctx, int limit);
  // Waits for the tasks still running.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues `task`; it runs on one of at most `limit` worker threads and
  // gets the group's context.
  void Go(std::function<Error(const Context&)> task);
  // Waits for every task; the first error any of them returned, else none.
  Error Wait();

 private:
  void work();

  TaskGroup(std::pair<Context, CancelFunc> cancellable, int limit);

  // The queue, the threads and what they share, behind the group so that
  // the many files that start a group do not all compile the thread and
  // queue headers (taskgroup.cc).
  struct Shared;

  Context ctx_;
  CancelFunc cancel_;  // set for CancelOnFirstError
  int limit_;
  std::unique_ptr<Shared> s_;
};

// The errors of the exceptions that still end a piece of work cleanly
// where no caller is there to catch them (a task's thread, the command
// tree): the process ran out of memory (std::bad_alloc), the system
// refused a resource such as a thread (std::system_error, whose what()
// follows the text). The texts are for a path that may not allocate.
inline constexpr std::string_view kOutOfMemoryText =
    "out of memory: the command needs more memory than this process may use";
inline constexpr std::string_view kResourceRefusedText = "the system refused a resource the command needs";
Error OutOfMemoryError();
Error ResourceRefusedError(const char* what);

}  // namespace zolva
