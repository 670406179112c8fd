#include "frame/bytesize.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace zolva::bytesize {
namespace {

TEST(FormatBytes, UnitChosenByTheIntegerQuotient) {
  struct Case {
    int64_t n;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{0, "0 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.0 KiB"},
                                         {1536, "1.5 KiB"},
                                         {1048575, "1024.0 KiB"},
                                         {1048576, "1.0 MiB"},
                                         {std::numeric_limits<int64_t>::max(), "8.0 EiB"},
                                         {-5, "-5 B"}})
    EXPECT_EQ(formatBytes(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace zolva::bytesize
