#include "frame/bytesize.h"

#include <fmt/format.h>

namespace zolva::bytesize {

std::string formatBytes(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  // The unit is chosen by the integer quotient, so 1048575 is "1024.0 KiB".
  int64_t q = n / 1024;
  int64_t d = 1024;
  int unit = 0;
  while (q >= 1024) {
    q /= 1024;
    d *= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}iB", static_cast<double>(n) / static_cast<double>(d), "KMGTPE"[unit]);
}

}  // namespace zolva::bytesize
