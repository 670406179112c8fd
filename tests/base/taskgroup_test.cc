#include "base/taskgroup.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace zolva {
namespace {

TEST(TaskGroup, RunsEveryTaskWithinTheLimitAndKeepsTheFirstError) {
  std::atomic<int> running{0}, most{0}, done{0};
  TaskGroup group(Context::Background(), 3);
  for (int i = 0; i < 20; ++i) {
    group.Go([&, i](const Context&) -> Error {
      int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      ++done;
      // A failure does not stop the others.
      if (i % 5 == 4) return NewError("failed " + std::to_string(i));
      return Error();
    });
  }
  Error err = group.Wait();
  EXPECT_EQ(done.load(), 20);
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2) << "tasks did not overlap";
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("failed ", 0), 0u);
}

TEST(TaskGroup, TheFirstErrorIsKept) {
  TaskGroup group(Context::Background(), 1);  // one at a time: "first" fails first
  for (const char* outcome : {"", "first", "", "later"}) {
    group.Go([outcome](const Context&) -> Error { return *outcome ? NewError(outcome) : Error(); });
  }
  Error err = group.Wait();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "first");
}

TEST(TaskGroup, ACancelledContextStopsTasksThatHaveNotStarted) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> ran{0};
  TaskGroup group(ctx, 1);
  group.Go([&](const Context&) -> Error {
    ++ran;
    cancel();
    return Error();
  });
  for (int i = 0; i < 5; ++i) {
    group.Go([&](const Context&) -> Error {
      ++ran;
      return Error();
    });
  }
  Error err = group.Wait();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(Is(err, Canceled()));
}

TEST(TaskGroup, CancelOnFirstErrorStopsTheOthersAndKeepsThatError) {
  std::atomic<int> started{0};
  std::atomic<bool> sawCancel{false};
  TaskGroup group = TaskGroup::CancelOnFirstError(Context::Background(), 2);
  // A running task sees the cancellation; queued ones never start.
  group.Go([&](const Context& ctx) -> Error {
    ++started;
    sawCancel = ctx.WaitFor(std::chrono::seconds(10));
    return ctx.Err();
  });
  group.Go([&](const Context&) -> Error {
    while (started.load() == 0) std::this_thread::yield();  // the first is running
    ++started;
    return NewError("boom");
  });
  for (int i = 0; i < 5; ++i) group.Go([&](const Context&) -> Error { return ++started, Error(); });
  Error err = group.Wait();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "boom");
  EXPECT_TRUE(sawCancel.load());
  EXPECT_EQ(started.load(), 2);
}

TEST(TaskGroup, TasksQueuedAfterTheWorkersFinishedStillRun) {
  TaskGroup group(Context::Background(), 2);
  std::atomic<int> ran{0};
  group.Go([&](const Context&) -> Error { return ++ran, Error(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  group.Go([&](const Context&) -> Error { return ++ran, Error(); });
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace zolva
