/*
 * Formats a Unix time in the process's local zone, with numeric offset and zone name.
 */
#include "commands/auth/local_time.h"

#include <ctime>

#include <fmt/format.h>

namespace zolva::commands::authfamily {

std::string LocalTimeString(int64_t seconds, int32_t nanos) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos > 0) {
    // Padding to nine digits keeps the place value: 5000000 gives "005000000", then ".005".
    std::string fraction = fmt::format("{:09}", nanos);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  long offset = tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // The sign is taken off first so that the divisions work on a positive value: -12600 gives
  // "-0330".
  out += fmt::format(" {}{:02}{:02} {}", sign, offset / 3600, (offset % 3600) / 60, tm.tm_zone ? tm.tm_zone : "");
  return out;
}

}  // namespace zolva::commands::authfamily
