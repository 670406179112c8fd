/*
 * Tables of slash-separated paths and glob patterns are run through Clean, Dir and Match and
 * compared with fixed answers. Match returns an optional: a value says whether the name matched,
 * an empty one that the pattern itself is malformed. The tests share no state and can run in any
 * order.
 */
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
    // The dir column may be uncleaned: for a/./b/../c it holds a/b/.., which Clean turns into a.
    EXPECT_EQ(Dir(c.in), Clean(c.dir)) << c.in;
  }
}

TEST(GoPathTest, MatchFollowsPathGlobRules) {
  struct Case { const char* pattern; const char* name; bool match; };
  for (Case c : {Case{"ng*", "nginx", true}, Case{"ng*", "nginx-fips", true}, Case{"ng*", "redis", false},
                 Case{"*", "", true}, Case{"*", "a/b", false}, Case{"*fips*", "nginx-fips", true},
                 Case{"a?c", "abc", true}, Case{"a?c", "a/c", false}, Case{"a?c", "ac", false},
                 Case{"[a-c]x", "bx", true}, Case{"[^a-c]x", "bx", false}, Case{"[^a-c]x", "dx", true},
                 Case{"\\*", "*", true}, Case{"\\*", "a", false}, Case{"*/b", "a/b", true},
                 Case{"ng", "nginx", false}, Case{"\xc3\xa9?", "\xc3\xa9\xc3\xa9", true}}) {
    std::optional<bool> got = Match(c.pattern, c.name);
    ASSERT_TRUE(got.has_value()) << c.pattern;
    EXPECT_EQ(*got, c.match) << c.pattern << " " << c.name;
  }
  // A malformed pattern is refused even where the name would fail early.
  for (const char* bad : {"[", "a[", "[]", "x\\", "[z-a]"}) EXPECT_FALSE(Match(bad, "zzz").has_value()) << bad;
}

}  // namespace
}  // namespace zolva::gopath
