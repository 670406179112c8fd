#include "base/timefmt.h"

#include <fmt/format.h>

#include "base/gotext.h"

namespace zolva {

namespace {

using namespace std::chrono;

bool digitsAt(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Reads "YYYY-MM-DD" at the start of s; checks that the day exists.
Result<sys_days> readDate(std::string_view s, std::string_view whole) {
  int y, m, d;
  if (!digitsAt(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digitsAt(s, 5, 2, m) || s[7] != '-' ||
      !digitsAt(s, 8, 2, d))
    return Errorf("parsing time {}: cannot parse as a date", gotext::Quote(whole));
  if (m < 1 || m > 12) return Errorf("parsing time {}: month out of range", gotext::Quote(whole));
  year_month_day ymd{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return Errorf("parsing time {}: day out of range", gotext::Quote(whole));
  return sys_days(ymd);
}

std::string formatWith(const Time& t, bool nano) {
  auto local = t.utc + seconds(t.offset_seconds);
  auto days = floor<std::chrono::days>(local);
  year_month_day ymd(days);
  hh_mm_ss<nanoseconds> tod(local - days);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (nano && tod.subseconds().count() != 0) {
    std::string frac = fmt::format("{:09d}", tod.subseconds().count());
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (t.offset_seconds == 0) return out + "Z";
  int off = t.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off / 60) % 60);
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Errorf("parsing time {}: not RFC 3339", gotext::Quote(s)); };
  ZOLVA_ASSIGN_OR_RETURN(sys_days date, readDate(s, s));
  int hh, mm, ss;
  if (s.size() < 20 || (s[10] != 'T' && s[10] != 't') || !digitsAt(s, 11, 2, hh) || s[13] != ':' ||
      !digitsAt(s, 14, 2, mm) || s[16] != ':' || !digitsAt(s, 17, 2, ss))
    return bad();
  if (hh > 23 || mm > 59 || ss > 59) return Errorf("parsing time {}: time out of range", gotext::Quote(s));
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int64_t scale = 100000000;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac_ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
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
  Time t;
  t.utc = sys_time<nanoseconds>(date) + hours(hh) + minutes(mm) + seconds(ss) + nanoseconds(frac_ns) -
          seconds(offset);
  t.offset_seconds = offset;
  t.set = true;
  return t;
}

Result<Time> ParseDate(std::string_view s) {
  if (s.size() != 10) return Errorf("parsing time {}: cannot parse as a date", gotext::Quote(s));
  ZOLVA_ASSIGN_OR_RETURN(sys_days date, readDate(s, s));
  Time t;
  t.utc = sys_time<nanoseconds>(date);
  t.set = true;
  return t;
}

std::string FormatRFC3339(const Time& t) { return formatWith(t, false); }
std::string FormatRFC3339Nano(const Time& t) { return formatWith(t, true); }

Time TimeFromSys(sys_time<nanoseconds> utc) {
  Time t;
  t.utc = utc;
  t.set = true;
  return t;
}

Time Now() { return TimeFromSys(time_point_cast<nanoseconds>(system_clock::now())); }

}  // namespace zolva
