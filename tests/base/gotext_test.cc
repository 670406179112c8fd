/*
 * Fixed inputs are run through the quoting, JSON escaping, splitting, number, boolean and
 * environment helpers and compared with exact results. ParseInt and ParseBool return an optional,
 * so refused text is told apart from a real 0 or false. The last test also changes a process
 * environment variable, which it removes again at its end.
 */
#include "base/goint.h"
#include "base/gotext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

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
      // Past sixteen bytes of plain text (scanned a vector at a time).
      {"0123456789abcdefghij\"klmnop\x7fqrstuvwxyz0123456789\\ABC\xc3\xa9\n",
       "\"0123456789abcdefghij\\\"klmnop\\x7fqrstuvwxyz0123456789\\\\ABC\xc3\xa9\\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(WebSafeJSON, EscapesHtmlAndSeparators) {
  EXPECT_EQ(WebSafeJSON(R"({"error":"a<b>&c"})"), R"({"error":"a\u003cb\u003e\u0026c"})");
  EXPECT_EQ(WebSafeJSON("\"\xe2\x80\xa8\xe2\x80\xa9\""), "\"\\u2028\\u2029\"");
}

TEST(Text, SplitTrimList) {
  // Empty text splits into one empty part, not into no parts.
  EXPECT_EQ(Split("", ","), std::vector<std::string>{""});
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(TrimSpace("  \t x y \n"), "x y");
  // The trimmed bytes are a no-break space and an em space, so trimming covers Unicode spaces too.
  EXPECT_EQ(TrimSpace("\xc2\xa0z\xe2\x80\x83"), "z");
  EXPECT_EQ(FormatList({"a", "b"}), "[a b]");
  EXPECT_EQ(FormatList({}), "[]");
}

// 9223372036854775807 is the largest int64_t; one more gives no value instead of wrapping or
// clamping.
TEST(Text, DecimalIntegersAsGoReadsThem) {
  struct Number {
    const char* text;
    std::optional<int64_t> value;
  } numbers[] = {{"600000", 600000}, {"+600000", 600000}, {"-5", -5}, {"0", 0}, {"007", 7},
                 {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
                 {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
                 {"", std::nullopt}, {"+", std::nullopt}, {"+-5", std::nullopt}, {" 5", std::nullopt},
                 {"5 ", std::nullopt}, {"1_000", std::nullopt}, {"0x10", std::nullopt}};
  for (const Number& n : numbers) EXPECT_EQ(ParseInt(n.text), n.value) << n.text;
}

TEST(Text, BooleanWordsAndEnvironmentSwitches) {
  for (const char* w : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(w), true) << w;
  for (const char* w : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(w), false) << w;
  for (const char* w : {"", "yes", "tRUE", " true", "2"}) EXPECT_EQ(ParseBool(w), std::nullopt) << w;


  constexpr char kName[] = "ZOLVA_TEST_SWITCH";
  ::unsetenv(kName);
  EXPECT_FALSE(EnvSwitch(kName));
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"", false}, {"0", false}, {"FALSE", false}, {"No", false}, {"off", false},
               {"1", true}, {"yes", true}, {"anything", true}};
  // One name takes eight values in turn, so EnvSwitch has to read the environment at each call: a
  // remembered first answer would fail at "1". Unlike ParseBool, it takes an unknown word as on.
  for (const Case& c : cases) {
    ::setenv(kName, c.value, 1);
    EXPECT_EQ(EnvSwitch(kName), c.on) << c.value;
  }
  ::unsetenv(kName);
}

}  // namespace
}  // namespace zolva::gotext
