#include "base/exithook.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zolva::exithook {
namespace {

class ExitHookTest : public ::testing::Test {
 protected:
  void SetUp() override { exithook::Run(); }  // the registry is process-wide
  void TearDown() override { exithook::Run(); }
};

TEST_F(ExitHookTest, NewestFirstAtMostOnce) {
  std::string order;
  Register([&] { order += 'A'; });
  Unregister dropB = Register([&] { order += 'B'; });
  Register([&] { order += 'C'; });
  Register([&] { order += 'D'; });
  dropB();
  dropB();  // already gone: nothing happens
  exithook::Run();
  EXPECT_EQ(order, "DCA");
  exithook::Run();
  EXPECT_EQ(order, "DCA");
}

TEST_F(ExitHookTest, HooksMayRegisterAndUnregisterWhileRunning) {
  std::string order;
  Unregister dropLater;
  Register([&] { order += 'A'; });
  dropLater = Register([&] { order += 'X'; });
  Register([&] {
    order += 'B';
    dropLater();  // takes the registry's lock: must not deadlock
    Register([&] { order += 'L'; });
  });
  exithook::Run();
  // X was already taken out with the rest, so it still runs; L waits.
  EXPECT_EQ(order, "BXA");
  exithook::Run();
  EXPECT_EQ(order, "BXAL");
}

TEST_F(ExitHookTest, RunWithinGivesUpOnASlowHook) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  Register([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    finished = true;
  });
  EXPECT_FALSE(RunWithin(std::chrono::milliseconds(50)));
  release = true;
  while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  Register([] {});
  EXPECT_TRUE(RunWithin(std::chrono::milliseconds(5000)));
}

// A hook that removes what the run wrote may hold the exit past the limit
// (a busy file system, a large tree), up to its own; the others may not.
TEST_F(ExitHookTest, ARemovalIsWaitedForPastTheLimit) {
  const auto slow = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  Register(slow, Budget::kRemoval);
  EXPECT_TRUE(RunWithin(std::chrono::milliseconds(50)));

  std::atomic<bool> finished{false};
  Register([&] {
    slow();
    finished = true;
  });
  EXPECT_FALSE(RunWithin(std::chrono::milliseconds(50)));
  while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Past its own limit, a removal too is given up on.
  std::atomic<bool> removed{false};
  Register(
      [&] {
        std::this_thread::sleep_for(kRemovalLimit + std::chrono::milliseconds(300));
        removed = true;
      },
      Budget::kRemoval);
  EXPECT_FALSE(RunWithin(std::chrono::milliseconds(50)));
  while (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace zolva::exithook
