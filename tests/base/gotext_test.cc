#include "base/gotext.h"

#include <gtest/gtest.h>

namespace zolva::gotext {
namespace {

TEST(Quote, MatchesGo) {
  struct Case { std::string in, want; } cases[] = {
      {"organisations", "\"organisations\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xff", "\"\\xff\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xc2\xa0", "\"\\u00a0\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(WebSafeJSON, EscapesHtmlAndSeparators) {
  EXPECT_EQ(WebSafeJSON(R"({"error":"a<b>&c"})"), R"({"error":"a\u003cb\u003e\u0026c"})");
  EXPECT_EQ(WebSafeJSON("\"\xe2\x80\xa8\xe2\x80\xa9\""), "\"\\u2028\\u2029\"");
}

TEST(Text, SplitTrimList) {
  EXPECT_EQ(Split("", ","), std::vector<std::string>{""});
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(TrimSpace("  \t x y \n"), "x y");
  EXPECT_EQ(TrimSpace("\xc2\xa0z\xe2\x80\x83"), "z");
  EXPECT_EQ(FormatList({"a", "b"}), "[a b]");
  EXPECT_EQ(FormatList({}), "[]");
}

}  // namespace
}  // namespace zolva::gotext
