/*
 * Pins the text of formatBytes around each change of unit, where rounding could print 1024.0 of
 * the smaller one.
 */
#include "frame/bytesize.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace zolva::bytesize {
namespace {

// The unit is chosen by the integer quotient, then carried when one
// decimal would read 1024.0.
TEST(FormatBytes, UnitChosenByTheQuotientAndCarried) {
  struct Case {
    int64_t n;
    const char* want;
  };
  // 1048524 / 1024 is 1023.949, which reads 1023.9 KiB; one byte more is 1023.9502, which would
  // round to 1024.0 and so becomes 1.0 MiB. The largest int64_t is one short of 8 * 2^60, hence
  // 8.0 EiB, and a negative count stays in bytes.
  for (const Case& c : std::vector<Case>{{0, "0 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.0 KiB"},
                                         {1536, "1.5 KiB"},
                                         {1048524, "1023.9 KiB"},
                                         {1048525, "1.0 MiB"},
                                         {1048575, "1.0 MiB"},
                                         {1048576, "1.0 MiB"},
                                         {1073741823, "1.0 GiB"},
                                         {1099511627775, "1.0 TiB"},
                                         {1152921504606846975, "1.0 EiB"},
                                         {std::numeric_limits<int64_t>::max(), "8.0 EiB"},
                                         {-5, "-5 B"}})
    EXPECT_EQ(formatBytes(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace zolva::bytesize
