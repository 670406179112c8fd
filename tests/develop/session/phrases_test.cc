/*
 * Pins the short texts shown for ids, durations and moments, each as a table of inputs and wanted
 * outputs. The current moment is passed in as a fixed value, so no result depends on when the test
 * runs.
 */
#include "develop/session/phrases.h"

#include <gtest/gtest.h>

namespace zolva::develop {
namespace {

using namespace std::chrono_literals;

TEST(ShortTest, Forms) {
  // The dash is for empty input only: "x:" loses its prefix and stays empty. Just the part up to
  // the first colon goes, so "a:b:c" gives "b:c".
  const std::pair<std::string, std::string> cases[] = {
      {"", "-"},
      {"abc", "abc"},
      {"0123456789abcdef0123456789abcdef01234567", "0123456789ab"},
      {"sha256:" + std::string(64, 'f'), "ffffffffffff"},
      {"a:b:c", "b:c"},
      {"x:", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Short(in), want) << in;
}

TEST(HumanTest, LargestWholeUnit) {
  // Units round down (49h is "2d"), and a negative duration counts as zero.
  const std::pair<Duration, std::string> cases[] = {
      {0s, "0s"},   {-5s, "0s"},       {59900ms, "59s"}, {60s, "1m"},        {3599s, "59m"},
      {3600s, "1h"}, {23h + 59min, "23h"}, {24h, "1d"},   {49h, "2d"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(human(d), want) << d.count();
}

TEST(ClockTimeTest, DayAndYearDecideTheForm) {
  Time now = TimeFromUnix(1804255629);  // 2027-03-05T14:07:09Z
  // 366 days, not 365, reach the same date because February 2028 has 29 days.
  const std::pair<Time, std::string> cases[] = {
      {TimeFromUnix(1804255629 - 3600), "13:07"},
      {TimeFromUnix(1804255629 - 86400), "Mar 4 14:07"},
      {TimeFromUnix(1804255629 + 366 * 86400), "Mar 5, 2028 14:07"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(clockTime(t, now), want);
  EXPECT_EQ(shortDate(TimeFromUnix(1804255629 + 86400), now), "Mar 6");

  // Both moments are read in now's zone: 22:07 UTC is already tomorrow at +02:00.
  Time east = now;
  east.offset_seconds = 2 * 3600;
  Time late = TimeFromUnix(1804255629 + 8 * 3600);
  EXPECT_EQ(clockTime(late, now), "22:07");
  EXPECT_EQ(clockTime(late, east), "Mar 6 00:07");
}

}  // namespace
}  // namespace zolva::develop
