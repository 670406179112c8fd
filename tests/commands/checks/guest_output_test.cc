// Streamed repository and guest text: raw, or cleaned with line breaks kept
// and a character split across writes held back until it is whole.
#include <sstream>

#include <gtest/gtest.h>

#include "commands/checks/checks.h"

namespace zolva::commands::checks {
namespace {

std::string written(bool raw, const std::vector<std::string>& writes, bool flush = true) {
  std::ostringstream out;
  guestOutput g(out, raw);
  for (const auto& w : writes) EXPECT_TRUE(g.Write(w).ok());
  if (flush) { EXPECT_TRUE(g.Flush().ok()); }
  return out.str();
}

TEST(GuestOutput, CleansOnlyWhenNotRaw) {
  const std::string colour = "\x1b[31mred\x1b[0m\tx\r\nnext\n";
  EXPECT_EQ(written(true, {colour}), colour);
  EXPECT_EQ(written(false, {colour}), "red\tx\nnext\n");
  guestOutput g(std::cout, false);
  EXPECT_EQ(g.Text("a\x1b" "b\n"), "a\n") << "ESC b is one sequence";
  EXPECT_FALSE(g.Raw());
}

TEST(GuestOutput, SplitCharactersPrintWhole) {
  const std::string euro = "\xe2\x82\xac";
  EXPECT_EQ(written(false, {"x\xe2\x82", "\xac y"}), "x" + euro + " y");
  EXPECT_EQ(written(false, {"\xe2", "\x82", "\xac"}), euro);
  // Nothing can complete 0xE2 0x28: both go at once.
  EXPECT_EQ(written(false, {"\xe2("}, false), "\xef\xbf\xbd(");
  // A lone lead byte left at the end shows as one replacement character.
  EXPECT_EQ(written(false, {"ok\xe2"}, false), "ok");
  EXPECT_EQ(written(false, {"ok\xe2"}), "ok\xef\xbf\xbd");
}

}  // namespace
}  // namespace zolva::commands::checks
