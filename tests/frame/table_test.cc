#include "frame/table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zolva::table {
namespace {

Time at(long long unixSeconds, long long nanos = 0) {
  return TimeFromSys(std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(unixSeconds)) +
                     std::chrono::nanoseconds(nanos));
}

TEST(TableTest, StandardLook) {
  std::ostringstream out;
  auto t = CreateStandardTable({"name", "Last Seen", "role_name"}, out);
  t->Append({"alpha", "5m", "  viewer  "});
  t->Append({"a-much-longer-name", "3d4h", "owner"});
  t->Render();
  EXPECT_EQ(out.str(),
            "        NAME        | LAST SEEN | ROLE NAME \n"
            "--------------------|-----------|-----------\n"
            " alpha              | 5m        | viewer    \n"
            " a-much-longer-name | 3d4h      | owner     \n");
}

// A cell of outside text keeps no sequence of its own, colours included;
// the program's own cell keeps its colour, which takes no column. Both the
// rendering and the text the table hands out hold the same.
TEST(TableTest, OnlyTheProgramsOwnCellKeepsItsColour) {
  const style::Trusted own = style::Trusted::Painted(style::Sgr().Add({32}), style::Trusted("ok"));
  const std::string want =
      " NAME  | STATE \n"
      "-------|-------\n"
      " x     | \x1b[32mok\x1b[0m    \n"
      " multi | b     \n"
      " line  |       \n";
  for (bool rendered : {true, false}) {
    std::ostringstream out;
    auto t = CreateStandardTable({"name", "state"}, out);
    t->Append({"\x1b[30;40mx", own});
    t->Append({"multi\n\x1b[8mline", "b\x1b[7m"});
    if (rendered) t->Render();
    EXPECT_EQ(rendered ? out.str() : t->String().str(), want);
  }
}

// A server's tab is a space in a cell, and its carriage return the line
// break it makes: the columns stay where the table counts them.
TEST(TableTest, ATabOrACarriageReturnOfOutsideTextKeepsTheColumns) {
  std::ostringstream out;
  auto t = CreateStandardTable({"name", "note"}, out);
  t->Append({"a\tb", "x"});
  t->Append({"50%\r100%", "y"});
  t->Render();
  EXPECT_EQ(out.str(),
            " NAME | NOTE \n"
            "------|------\n"
            " a b  | x    \n"
            " 50%  | y    \n"
            " 100% |      \n");
}

TEST(TableTest, HeaderFormatting) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"role_name", "ROLE NAME"}, {"v1.5", "V1.5"},  {"a.b", "A B"},  {"1.5", "1.5"},
               {".5", ".5"},               {"x.", "X"},     {"_", " "},      {"état", "ÉTAT"}};
  for (const Case& c : cases) EXPECT_EQ(FormatHeader(c.in), std::string(c.want)) << c.in;
}

TEST(TableTest, SoftWrapAtTheWidthsOfTheExamples) {
  EXPECT_EQ(WrapText("alpha beta gamma", 10), "alpha beta\ngamma");
  EXPECT_EQ(WrapText("alpha beta gamma", 9), "alpha\nbeta\ngamma");
  EXPECT_EQ(WrapText("a supercalifragilistic word", 5), "a\nsupercalifragilistic\nword");

  Stringer wrap = SoftWrap({"desc"}, 10);
  WrappedRow row{{"name", "desc", "missing"}, {{"name", "n"}, {"desc", "alpha beta gamma"}}};
  std::any value = &row;
  EXPECT_EQ(wrap(value), (Row{"n", "alpha beta\ngamma", ""}));
  EXPECT_EQ(row.row["desc"], "alpha beta\ngamma");  // the caller's row changed

  WrappedRow exact{{"desc"}, {{"desc", "0123456789"}}};
  std::any e = exact;
  EXPECT_EQ(wrap(e), Row{"0123456789"});
  std::any wrong = 42;
  EXPECT_EQ(wrap(wrong), Row{"error: invalid type"});
}

TEST(TableTest, WrappedCellsSpreadOverLines) {
  std::ostringstream out;
  auto t = CreateStandardTable({"name", "description"}, out, {WithStringer(SoftWrap({"description"}, 10))});
  t->AppendValue(WrappedRow{{"name", "description"}, {{"name", "x"}, {"description", "alpha beta gamma"}}});
  t->Render();
  EXPECT_EQ(out.str(),
            " NAME | DESCRIPTION \n"
            "------|-------------\n"
            " x    | alpha beta  \n"
            "      | gamma       \n");
}

// Without a stringer a row of named cells still shows them, in its
// headers' order (it used to lay out as a row of empty cells).
TEST(TableTest, ARowOfNamedCellsShowsThemWithoutAStringer) {
  std::ostringstream out;
  auto t = CreateStandardTable({"id", "name"}, out);
  t->AppendValue(WrappedRow{{"id", "name"}, {{"name", "ci"}, {"id", "t1"}}});
  t->Render();
  EXPECT_EQ(out.str(),
            " ID | NAME \n"
            "----|------\n"
            " t1 | ci   \n");
}

TEST(TableTest, RelativeTimes) {
  Time now = at(1'700'000'000);
  struct Case {
    long long agoSeconds;
    const char* want;
  } cases[] = {{90, "90s"},           {150, "2m30s"},          {120, "2m"},           {5 * 3600, "5h"},
               {3 * 3600 + 60, "3h1m"}, {76 * 3600, "3d4h"}, {400 * 86400, "400d"}, {800 * 86400, "2y70d"},
               {730 * 86400, "2y"},   {0, "0s"}};
  for (const Case& c : cases) EXPECT_EQ(HumanTimeSince(at(1'700'000'000 - c.agoSeconds), now), c.want) << c.want;
  EXPECT_EQ(HumanTimeSince(at(0), now), "n/a");
  EXPECT_EQ(HumanTimeSince(Time{}, now), "n/a");
  EXPECT_EQ(HumanTimeFromNow(at(0), now), "n/a");
  EXPECT_EQ(HumanTimeFromNow(at(1'700'000'000 + 7200), now), "120m");
  EXPECT_EQ(HumanTimeFromNow(at(1'700'000'000 - 60), now), "-60s");
  using std::chrono::milliseconds;
  EXPECT_EQ(HumanDuration(milliseconds(-500)), "0s");
  EXPECT_EQ(HumanDuration(milliseconds(-1500)), "0s");
  EXPECT_EQ(HumanDuration(milliseconds(-2500)), "<invalid>");
}

TEST(TableTest, SanitizeCell) {
  EXPECT_EQ(SanitizeCell("a\tb\nc"), "a b c");
  EXPECT_EQ(SanitizeCell("ab\u202Ec\u2028d\x1b[0m"), "abc d[0m");
  EXPECT_EQ(SanitizeCell("Grüße 日本"), "Grüße 日本");
}

}  // namespace
}  // namespace zolva::table
