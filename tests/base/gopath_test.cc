#include "base/gopath.h"

#include <gtest/gtest.h>

namespace zolva::gopath {
namespace {

TEST(GoPathTest, CleanAndDir) {
  struct Case { const char* in; const char* clean; const char* dir; };
  for (Case c : {Case{"", ".", "."}, Case{"a", "a", "."}, Case{"a/b", "a/b", "a"},
                 Case{"a//b/", "a/b", "a/b"}, Case{"a/./b/../c", "a/c", "a/b/.."},
                 Case{"/", "/", "/"}, Case{"/a", "/a", "/"}, Case{"../a", "../a", ".."},
                 Case{"/../a", "/a", "/.."}, Case{"a/b/c", "a/b/c", "a/b"}}) {
    EXPECT_EQ(Clean(c.in), c.clean) << c.in;
    EXPECT_EQ(Dir(c.in), Clean(c.dir)) << c.in;
  }
}

}  // namespace
}  // namespace zolva::gopath
