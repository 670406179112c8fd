/*
 * Converts between timestamp text and Time, which holds UTC seconds, nanoseconds and a zone offset
 * kept for display. The parsers check shape and ranges, subtract the offset and build the value
 * through TimeFromUnix, which keeps the nanoseconds within 0 to 999999999. The formatters add the
 * offset back and share formatWith. Seconds are the working unit throughout, since a 64-bit count
 * of nanoseconds cannot span the four-digit years.
 */
#include "base/timefmt.h"

#include <limits>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/gotext.h"

namespace zolva {

namespace {

using namespace std::chrono;

// Exactly n digits at pos (n is at most 4 here).
bool digitsAt(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  std::optional<int> v = decimal::Parse(s.substr(pos, n), 0, 9999, decimal::Sign::kNone);
  if (!v) return false;
  out = *v;
  return true;
}

// Reads "YYYY-MM-DD" at the start of s; checks that the day exists.
Result<sys_days> readDate(std::string_view s, std::string_view whole) {
  int y, m, d;
  // The length test comes before s[4] and s[7] are read, so short input fails here instead of
  // being indexed past its end.
  if (!digitsAt(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digitsAt(s, 5, 2, m) || s[7] != '-' ||
      !digitsAt(s, 8, 2, d))
    return Errorf("parsing time {}: cannot parse as a date", gotext::Quote(whole));
  if (m < 1 || m > 12) return Errorf("parsing time {}: month out of range", gotext::Quote(whole));
  year_month_day ymd{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return Errorf("parsing time {}: day out of range", gotext::Quote(whole));
  return sys_days(ymd);
}

// Rounds towards negative infinity, where C++ division rounds towards zero. One second before 1970
// is thus day -1 with 86399 seconds gone, 23:59:59, and not a negative time on day 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string formatWith(const Time& t, bool nano) {
  const int64_t local = t.sec + t.offset_seconds;
  const int64_t day_count = floorDiv(local, 86400);
  const int64_t of_day = local - day_count * 86400;
  year_month_day ymd{sys_days(days(day_count))};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), of_day / 3600,
                                (of_day / 60) % 60, of_day % 60);
  // The fraction loses its trailing zeros: 120000000 is written ".12". A nonzero nsec leaves at
  // least one digit.
  if (nano && t.nsec != 0) {
    std::string frac = fmt::format("{:09d}", t.nsec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (t.offset_seconds == 0) return out + "Z";
  int off = t.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off / 60) % 60);
}

int64_t unixDay(sys_days d) { return static_cast<int64_t>(d.time_since_epoch().count()); }

}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Errorf("parsing time {}: not RFC 3339", gotext::Quote(s)); };
  ZOLVA_ASSIGN_OR_RETURN(sys_days date, readDate(s, s));
  int hh, mm, ss;
  // Twenty is the 19 characters up to the seconds plus at least one for the zone.
  if (s.size() < 20 || (s[10] != 'T' && s[10] != 't') || !digitsAt(s, 11, 2, hh) || s[13] != ':' ||
      !digitsAt(s, 14, 2, mm) || s[16] != ':' || !digitsAt(s, 17, 2, ss))
    return bad();
  // A leap second, written as 60, is refused too.
  if (hh > 23 || mm > 59 || ss > 59) return Errorf("parsing time {}: time out of range", gotext::Quote(s));
  size_t pos = 19;
  int32_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // Nanoseconds: the first nine digits count, the rest are read and dropped.
    const size_t run = decimal::LeadingDigits(s.substr(pos));
    if (run == 0) return bad();
    decimal::Leading<uint32_t> ns = decimal::ReadLeading(s.substr(pos, 9), uint32_t{999999999});
    static constexpr int32_t kScale[] = {0, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
    // Scales by the number of digits read: ".5" is value 5 with one digit, 5 * 100000000 =
    // 500000000 ns.
    frac_ns = static_cast<int32_t>(ns.value) * kScale[ns.digits];
    pos += run;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digitsAt(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digitsAt(s, pos + 4, 2, om))
      return bad();
    if (oh > 23 || om > 59) return Errorf("parsing time {}: time zone offset out of range", gotext::Quote(s));
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  // Whole seconds: no unit finer than that may hold years 0000 to 9999.
  Time t = TimeFromUnix(unixDay(date) * 86400 + hh * 3600 + mm * 60 + ss - offset, frac_ns);
  t.offset_seconds = offset;
  return t;
}

Result<Time> ParseDate(std::string_view s) {
  // readDate looks only at the start of its input, so the exact length is what refuses trailing
  // text.
  if (s.size() != 10) return Errorf("parsing time {}: cannot parse as a date", gotext::Quote(s));
  ZOLVA_ASSIGN_OR_RETURN(sys_days date, readDate(s, s));
  return TimeFromUnix(unixDay(date) * 86400);
}

std::string FormatRFC3339(const Time& t) { return formatWith(t, false); }
std::string FormatRFC3339Nano(const Time& t) { return formatWith(t, true); }

std::string FormatGoDefault(const Time& t) {
  if (!t.set) return "0001-01-01 00:00:00 +0000 UTC";
  std::string rfc = formatWith(t, true);
  // The search starts at 19, just after the seconds, so that the hyphens of the date are not taken
  // for a zone sign.
  std::string stamp = rfc.substr(0, rfc.find_first_of("Z+-", 19));
  stamp[10] = ' ';
  int off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  std::string zone = fmt::format("{}{:02d}{:02d}", t.offset_seconds < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
  // An offset of 19800 gives "+0530 +0530", the number standing in for a zone name; zero gives
  // "+0000 UTC".
  return stamp + " " + zone + " " + (t.offset_seconds == 0 ? "UTC" : zone);
}

// Carries whole seconds out of nsec, which may be negative or large: (0, -1) becomes second -1
// with 999999999 ns. TimeFromSys relies on this to pass its entire count as nsec.
Time TimeFromUnix(int64_t sec, int64_t nsec) {
  Time t;
  t.sec = sec + floorDiv(nsec, 1000000000);
  t.nsec = static_cast<int32_t>(nsec - floorDiv(nsec, 1000000000) * 1000000000);
  t.set = true;
  return t;
}

Time TimeFromSys(sys_time<nanoseconds> utc) { return TimeFromUnix(0, utc.time_since_epoch().count()); }

sys_time<nanoseconds> Time::UTC() const {
  // The one second taken off leaves room for nsec to be added without overflow. Times beyond the
  // bound, such as year 9999, become the largest or smallest time point.
  constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (sec > kMaxSec) return sys_time<nanoseconds>::max();
  if (sec < -kMaxSec) return sys_time<nanoseconds>::min();
  return sys_time<nanoseconds>(nanoseconds(sec * 1000000000 + nsec));
}

Time Now() { return TimeFromSys(time_point_cast<nanoseconds>(system_clock::now())); }

}  // namespace zolva
