#include "frame/spinnerctx.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "ui/line_spinner.h"
#include "ui/program.h"

namespace zolva::spinnerctx {
namespace {

TEST(SpinnerContextTest, DelayedStartAndStop) {
  ui::SetTerminalTest([](int) { return true; });
  std::ostringstream err;
  auto [ctx, stopAll] = WithSpinner(Context::Background(), err);
  ASSERT_NE(GetSpinner(ctx), nullptr);
  GetSpinner(ctx)->SetSuffix(" Listing images");

  // A quick listing: stopped before the delay, nothing drawn.
  StopFunc quick = StartWithDelay(ctx, std::chrono::milliseconds(200));
  quick();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(err.str(), "");

  StopFunc slow = StartWithDelay(ctx, std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(GetSpinner(ctx)->Active());
  slow();
  EXPECT_FALSE(GetSpinner(ctx)->Active());
  std::string drawn = err.str();
  EXPECT_EQ(drawn.rfind("\033[?25l", 0), 0u);
  EXPECT_NE(drawn.find("| Listing images"), std::string::npos);
  EXPECT_EQ(drawn.substr(drawn.size() - 10), "\r\033[K\033[?25h");
  stopAll();
  ui::SetTerminalTest(nullptr);
}

TEST(SpinnerContextTest, WithoutSpinnerOrTerminal) {
  StopFunc nothing = Start(Context::Background());
  nothing();
  ui::SetTerminalTest([](int) { return false; });
  std::ostringstream err;
  auto [ctx, stopAll] = WithSpinner(Context::Background(), err);
  GetSpinner(ctx)->Start();
  EXPECT_FALSE(GetSpinner(ctx)->Active());
  EXPECT_EQ(err.str(), "");
  stopAll();
  ui::SetTerminalTest(nullptr);
}

}  // namespace
}  // namespace zolva::spinnerctx
