// A task that throws while the terminal is raw: the exit hooks give the
// console back (the reset text written, the modes restored) and the crash
// still ends the process. A fatal signal does the same.
#include "develop/attach/guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "develop/attach/attach.h"
#include "pty_child.h"

namespace zolva::develop::attach::testing {
namespace {

void takeRawThen(const std::function<void()>& crash) {
  Options o;
  GRPCAttacher a(o);
  StdinPump pump(0, nullptr);
  FdWriter out(1);
  auto t = a.takeTerminal(Context::Background(), &pump, out);
  (void)!::write(1, "RAW\n", 4);
  crash();
  _exit(0);
}

TEST(CrashGuard, ThrowingTaskLeavesTheConsoleSane) {
  PtyChild p([] {
    takeRawThen([] {
      std::thread t([] { guarded([] { throw std::runtime_error("boom"); }); });
      t.join();
    });
  });
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.waitFor("RAW")) << p.output();
  int code = p.wait();
  EXPECT_EQ(code, 128 + SIGABRT);
  EXPECT_NE(p.output().find(std::string(resetText())), std::string::npos);
  EXPECT_TRUE(p.modesAsBefore());
}

TEST(CrashGuard, FatalSignalWhileRawRestoresTheModes) {
  PtyChild p([] { takeRawThen([] { std::raise(SIGSEGV); }); });
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.waitFor("RAW")) << p.output();
  EXPECT_EQ(p.wait(), 128 + SIGSEGV);
  EXPECT_NE(p.output().find(std::string(resetText())), std::string::npos);
  EXPECT_TRUE(p.modesAsBefore());
}

}  // namespace
}  // namespace zolva::develop::attach::testing
