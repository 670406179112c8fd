#include "base/tabalign.h"

#include <gtest/gtest.h>

namespace zolva::tabalign {
namespace {

TEST(TabAlign, PadsEachColumnWithinItsBlockOfAdjacentLines) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // A line without a tab ends the block: each block has its own width.
      {"a:\t1\nlonger:\t2\nfeature\nbb:\t3\n", "a:       1\nlonger:  2\nfeature\nbb:  3\n"},
      // Widths count characters, not bytes; the last cell stays as it is.
      {"é\tx\nab\ty  \n", "é   x\nab  y  \n"},
      // A second column is aligned over adjacent lines that have it.
      {"a\tb\tc\naaa\tb\nx\tbbbb\tc\n", "a    b  c\naaa  b\nx    bbbb  c\n"},
      {"a\tb\tc\nx\tbbbb\tc\n", "a  b     c\nx  bbbb  c\n"},
      {"no tabs\n", "no tabs\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Align(c.in, 0, 2), c.want) << c.in;
}

}  // namespace
}  // namespace zolva::tabalign
