/*
 * Words durations and moments for display. Both moment formatters pass t and now through civilIn,
 * so the two are compared in one zone, now's, and the year or date is added only where it differs
 * from now's.
 */
#include "develop/session/phrases.h"

#include <chrono>

#include <fmt/format.h>

namespace zolva::develop {
namespace {

// The civil fields of t read at now's zone offset.
struct civil {
  int year;
  unsigned month, day, hour, minute, yearDay;
};

civil civilIn(const Time& t, const Time& now) {
  using namespace std::chrono;
  // Adding the offset first lets the UTC calendar functions yield local fields; t's own offset
  // plays no part.
  sys_seconds at{seconds(t.sec + now.offset_seconds)};
  // floor rounds down even before 1970, which keeps the time of day from going negative.
  sys_days day = floor<days>(at);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{at - day};
  sys_days newYear = sys_days{ymd.year() / January / 1};
  return civil{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(hms.hours().count()),
               unsigned(hms.minutes().count()), unsigned((day - newYear).count())};
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string human(Duration d) {
  using namespace std::chrono;
  if (d < Duration::zero()) d = Duration::zero();
  if (d < minutes(1)) return fmt::format("{}s", duration_cast<seconds>(d).count());
  if (d < hours(1)) return fmt::format("{}m", duration_cast<minutes>(d).count());
  if (d < hours(24)) return fmt::format("{}h", duration_cast<hours>(d).count());
  // Whole days only: 47 hours divide to 1 and print as "1d".
  return fmt::format("{}d", duration_cast<hours>(d).count() / 24);
}

std::string shortDate(const Time& t, const Time& now) {
  civil c = civilIn(t, now), n = civilIn(now, now);
  std::string date = fmt::format("{} {}", kMonths[c.month - 1], c.day);
  if (c.year != n.year) date += fmt::format(", {:04d}", c.year);
  return date;
}

std::string clockTime(const Time& t, const Time& now) {
  civil c = civilIn(t, now), n = civilIn(now, now);
  std::string clock = fmt::format("{:02d}:{:02d}", c.hour, c.minute);
  // yearDay alone would take the same day of another year for today.
  if (c.year == n.year && c.yearDay == n.yearDay) return clock;
  return shortDate(t, now) + " " + clock;
}

}  // namespace zolva::develop
