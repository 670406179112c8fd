#include "frame/bytesize.h"

#include <fmt/format.h>

namespace zolva::bytesize {

std::string formatBytes(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  int64_t q = n / 1024;
  double d = 1024;
  int unit = 0;
  while (q >= 1024) {
    q /= 1024;
    d *= 1024;
    ++unit;
  }
  std::string value = fmt::format("{:.1f}", static_cast<double>(n) / d);
  // A count just under a unit rounds up to 1024 of the one below: carry.
  if (value == "1024.0" && unit < 5) {
    d *= 1024;
    ++unit;
    value = fmt::format("{:.1f}", static_cast<double>(n) / d);
  }
  return fmt::format("{} {}iB", value, "KMGTPE"[unit]);
}

}  // namespace zolva::bytesize
