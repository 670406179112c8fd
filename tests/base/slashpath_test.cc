// The Go path rules the lint relies on (src/base/gopath.h, gorune.h).
#include <gtest/gtest.h>

#include "base/gorune.h"
#include "base/gopath.h"

namespace zolva {
namespace {

TEST(SlashPathTest, CleanMatchesGo) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {".", "."},         {"/", "/"},          {"//a//b/", "/a/b"}, {"a/./b", "a/b"},
      {"a/../b", "b"},   {"a/..", "."},      {"..", ".."},        {"../../a", "../../a"},
      {"/../a", "/a"},   {"a/../../b", "../b"}, {"./", "."},      {"abc/def/../../..", ".."},
      {"/abc/..", "/"},  {"a/b/../../../c/./d", "../c/d"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(gopath::Clean(in), want) << in;
}

TEST(SlashPathTest, PatternSyntax) {
  for (const char* ok : {"", "*", "?", "*.go", "[abc]", "[^a-z]", "[\\]]", "a\\*b", "]", "[\xc3\xa9]"}) {
    EXPECT_TRUE(gopath::ValidPattern(ok)) << ok;
  }
  for (const char* bad : {"[", "[a", "[]", "[^]", "[z-a]", "x\\", "[a-", "[-a]", "[\\", "[\xff]", "[a-]]"}) {
    EXPECT_FALSE(gopath::ValidPattern(bad)) << bad;
  }
}

TEST(GoRuneTest, DecodesLikeGo) {
  EXPECT_TRUE(gorune::ValidString("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(gorune::ValidString(bad)) << bad;
    EXPECT_EQ(gorune::DecodeRune(bad).width, 1u);
    EXPECT_EQ(gorune::DecodeRune(bad).rune, gorune::kRuneError);
  }
  EXPECT_EQ(gorune::DecodeRune("\xe2\x82\xac").rune, 0x20ACu);
}

}  // namespace
}  // namespace zolva
