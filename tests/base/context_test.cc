/*
 * Small trees of contexts grow from the background one, end by cancel, by cause or by deadline,
 * and are then asked what they report through Done and Err. An ending travels downwards only, and
 * the first one to reach a context fixes its error. Deadlines run on real time, so the waits use a
 * generous upper bound that returns early once the context ends. Callbacks and stored values hang
 * on the same tree.
 */
#include "base/context.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/interrupted.h"

namespace zolva {
namespace {

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  // A second child is needed because the first has already ended; this one is still live when the
  // parent's cancel arrives.
  auto [child2, cancel2] = WithCancel(parent);
  cancelParent();
  EXPECT_TRUE(child2.Done());
  EXPECT_EQ(child2.Err(), Canceled());
}

// An interrupt's cause reaches every context below, still a cancellation;
// what wraps it says "interrupted" once.
TEST(Context, ACancelCauseIsTheErrorBelow) {
  auto [root, cancel] = WithCancelCause(Context::Background());
  // An hour never passes here, so the child can only end through the root's cause, not its own
  // deadline.
  auto [child, cancelChild] = WithTimeout(root, std::chrono::hours(1));
  cancel(Interrupted());
  ASSERT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), Interrupted());
  // Equality and Is differ on purpose: the error stays distinguishable as an interrupt, while
  // callers that test for Canceled still match it.
  EXPECT_TRUE(Is(child.Err(), Canceled()));
  EXPECT_EQ(Wrapf(child.Err(), "pinging registry {}", "r.test").Message(), "pinging registry r.test: interrupted");
  EXPECT_EQ(RefuseWriteWhenDone(child, "a.lock").Message(), "interrupted; nothing was written to a.lock");
  EXPECT_EQ(WrapInterruption(child.Err(), "verification interrupted").Message(), "verification interrupted");

  // Cancelled without a cause, or with one that is no cancellation.
  for (Error cause : {Error(), NewError("no such thing")}) {
    auto [plain, cancelPlain] = WithCancelCause(Context::Background());
    cancelPlain(cause);
    EXPECT_EQ(plain.Err(), Canceled());
    EXPECT_EQ(RefuseWriteWhenDone(plain, "a.lock").Message(), "interrupted; nothing was written to a.lock: context canceled");
  }
}

TEST(Context, DeadlineExpires) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  auto [child, c2] = WithCancel(ctx);
  EXPECT_EQ(child.Err(), DeadlineExceeded());
}

int threadCount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

// Every deadline shares one timer: bounding many requests starts no thread
// per request, a later-armed earlier deadline still fires first, and a
// context cancelled in time keeps its own error after its deadline passes.
TEST(Context, DeadlinesShareOneTimer) {
  // Arming and stopping one deadline first means any thread the shared timer needs is already in
  // the count taken below.
  auto [warm, stopWarm] = WithTimeout(Context::Background(), std::chrono::hours(1));
  stopWarm();
  const int before = threadCount();
  std::vector<std::pair<Context, CancelFunc>> bounded;
  for (int i = 0; i < 200; ++i) bounded.push_back(WithTimeout(Context::Background(), std::chrono::hours(1)));
  EXPECT_EQ(threadCount(), before);

  auto [late, cancelLate] = WithTimeout(Context::Background(), std::chrono::milliseconds(600));
  // Armed after the 600 ms deadline but due at 10 ms, so a timer that kept sleeping towards the
  // first one would fire this too late.
  auto [early, cancelEarly] = WithTimeout(Context::Background(), std::chrono::milliseconds(10));
  auto [kept, cancelKept] = WithTimeout(Context::Background(), std::chrono::milliseconds(30));
  cancelKept();
  EXPECT_TRUE(early.WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ(early.Err(), DeadlineExceeded());
  EXPECT_FALSE(late.Done());
  EXPECT_TRUE(late.WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ(late.Err(), DeadlineExceeded());
  // Waiting for the 600 ms context has carried the clock past this one's 30 ms.
  EXPECT_EQ(kept.Err(), Canceled());
  for (auto& [ctx, cancel] : bounded) {
    cancel();
    EXPECT_EQ(ctx.Err(), Canceled());
  }
}

TEST(Context, OnDoneRunsOnceAndCanBeRemoved) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> ran{0}, removed{0};
  ctx.OnDone([&] { ++ran; });
  auto unhook = ctx.OnDone([&] { ++removed; });
  unhook();
  cancel();
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  ctx.OnDone([&] { ++ran; });  // already done: runs at once
  EXPECT_EQ(ran, 2);
}

TEST(Context, ValuesNearestFirst) {
  // The key is matched by address, so the static's value of 0 plays no part.
  static const int key = 0;
  Context a = Context::Background().WithValue(&key, std::string("outer"));
  Context b = a.WithValue(&key, std::string("inner"));
  EXPECT_EQ(*b.ValueAs<std::string>(&key), "inner");
  EXPECT_EQ(*a.ValueAs<std::string>(&key), "outer");
  EXPECT_EQ(Context::Background().Value(&key), nullptr);
}

}  // namespace
}  // namespace zolva
