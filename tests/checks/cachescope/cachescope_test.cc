// Keys and sizes of keyed cache pools.
#include <gtest/gtest.h>

#include "checks/cachescope/cachescope.h"

namespace zolva::cachescope {
namespace {

// The rows sit on both edges of the range: 1Gi and 128Gi parse, 0Gi and 129Gi do not. One leading
// plus and leading zeros are accepted, so "+8Gi" and "008Gi" both give 8 * kGi, while a second
// sign, a fraction or another unit is refused.
TEST(ParseSize, WholeGiFromOneTo128) {
  struct {
    const char* text;
    int64_t want;  // 0: refused
  } cases[] = {{"16Gi", 16 * kGi}, {"128Gi", 128 * kGi}, {"1Gi", kGi}, {"+8Gi", 8 * kGi}, {"008Gi", 8 * kGi},
               {"0Gi", 0},         {"129Gi", 0},         {"32GB", 0},  {"32", 0},          {"Gi", 0},
               {"-1Gi", 0},        {"+-1Gi", 0},         {"1.5Gi", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseSize(c.text);
    if (c.want == 0) {
      // This has to stop the test on failure, because the next check reads error() of the same
      // result.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), "cache size \"" + std::string(c.text) +
                                           "\" must be a whole number of Gi from 1Gi to 128Gi, such as 32Gi");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
      // Whatever ParseSize accepts must also pass ValidSize, so the two have to agree on the
      // range.
      EXPECT_TRUE(ValidSize(*got).ok());
    }
  }
}

TEST(ValidKey, LowercaseDigitsAndInnerDashes) {
  // Lengths 32 and 33 straddle the key's length limit.
  std::string k32(32, 'a'), k33(33, 'a');
  for (std::string ok : {"a-b", "a--b", "a", "deps1", k32.c_str()}) EXPECT_TRUE(ValidKey(ok).ok()) << ok;
  for (std::string bad : {"Deps", "-deps", "deps-", "de_ps", "d\xc3\xa9ps"})
    EXPECT_EQ(ValidKey(bad).error().Message(),
              "cache key \"" + bad + "\" may hold only lowercase letters, digits and inner dashes")
        << bad;
  EXPECT_EQ(ValidKey(k33).error().Message(), "cache key \"" + k33 + "\" must be 1 to 32 characters");
  EXPECT_EQ(ValidKey("").error().Message(), "cache key \"\" must be 1 to 32 characters");
}

TEST(FormatSize, GiOrBytes) {
  // 17179869184 is 16 * 1073741824, a whole number of Gi; 1000 and 0 fall back to bytes.
  EXPECT_EQ(FormatSize(17179869184), "16Gi");
  EXPECT_EQ(FormatSize(1000), "1000B");
  EXPECT_EQ(FormatSize(0), "0B");
  EXPECT_EQ(ValidSize(129 * kGi).error().Message(), "cache size 129Gi must be a whole number of Gi from 1Gi to 128Gi");
  // One byte past 1Gi lies inside the range but is not whole, so the message shows bytes.
  EXPECT_EQ(ValidSize(kGi + 1).error().Message(),
            "cache size 1073741825B must be a whole number of Gi from 1Gi to 128Gi");
}

TEST(BuiltinCaches, ToolchainsAndMounts) {
  const auto& t = BuiltinCaches();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t.at("python").Toolchain, "python");
  EXPECT_EQ(t.at("python").Vars.at("UV_CACHE_DIR"), "~/.cache/uv");
  // The map key is the cache type a job names; the toolchain may be spelled differently.
  EXPECT_EQ(t.at("node").Toolchain, "nodejs");
  EXPECT_EQ(t.at("gomod").Vars.at("GOMODCACHE"), "~/go/pkg/mod");
}

}  // namespace
}  // namespace zolva::cachescope
