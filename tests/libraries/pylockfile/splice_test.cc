#include "libraries/pylockfile/splice.h"

#include <gtest/gtest.h>

namespace zolva::pylockfile {
namespace {

TEST(SpliceSet, AppliesInOnePassAndDropsCollidingEdits) {
  SpliceSet s;
  s.Add(0, 0, 3, "ABC");
  s.Add(1, 4, 0, "+");
  s.Add(1, 4, 0, "-");
  s.Add(2, 1, 1, "x");  // collides with edit 0: edit 2 goes whole
  s.Add(2, 8, 1, "y");
  s.Add(3, 20, 1, "z");  // out of range
  std::vector<bool> dropped;
  EXPECT_EQ(s.Apply("abc defgh", &dropped), "ABC +-defgh");
  EXPECT_EQ(dropped, (std::vector<bool>{false, false, true, true}));
}

}  // namespace
}  // namespace zolva::pylockfile
