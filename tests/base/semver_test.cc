#include "base/semver.h"

#include <gtest/gtest.h>

namespace zolva::semver {
namespace {

TEST(Semver, StrictForm) {
  for (const char* good : {"0.0.0", "1.2.3", "1.2.3-rc.1", "1.2.3-1-zvr.2", "1.2.3+b.01", "1.2.3-0a.x-y",
                           "18446744073709551615.0.0"})
    EXPECT_TRUE(IsStrict(good)) << good;
  for (const char* bad : {"", "v1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.2.3-01", "1.2.3-", "1.2.3-a..b",
                          "1.2.3+", "1.2.3-a_b", "18446744073709551616.0.0", "1.2.x", " 1.2.3"})
    EXPECT_FALSE(IsStrict(bad)) << bad;
  EXPECT_FALSE(IsStrict("1.2.3-" + std::string(260, 'a')));
  auto v = ParseStrict("1.2.3-rc.1+b");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->String(), "1.2.3-rc.1+b");
}

TEST(Semver, LenientAndPrecedence) {
  auto v = ParseLenient("v1.2");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->String(), "1.2.0");
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.10.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(Compare(*ParseStrict(ordered[i]), *ParseStrict(ordered[i + 1])), 0) << ordered[i];
  EXPECT_EQ(Compare(*ParseStrict("1.0.0+a"), *ParseStrict("1.0.0+b")), 0);
}

// What the lenient form accepts prints a strict version of at most 256
// characters, which reads back as the same version.
TEST(Semver, LenientVersionsPrintWhatReadsBack) {
  auto pre = [](size_t n) { return std::string(n, 'c'); };
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"3-" + pre(250), true},            // 252 characters, 256 written in full
      {"3-" + pre(251), false},           // 257 in full
      {"3-c.-rc.-" + pre(243), true},     // the same with more identifiers
      {"3-c.-rc.-" + pre(244), false},
      {"v1.2-" + pre(250), true},         // "v1.2" is written "1.2.0"
      {"v1.2-" + pre(251), false},
      {"01.002.3-" + pre(247), true},     // leading zeros are dropped
      {"1.2.3-" + pre(251), false},       // 257 as given
  };
  for (const Case& c : cases) {
    auto v = ParseLenient(c.text);
    ASSERT_EQ(v.ok(), c.accepted) << c.text.size() << " " << c.text;
    if (!v.ok()) continue;
    auto again = ParseStrict(v->String());
    ASSERT_TRUE(again.ok()) << v->String();
    EXPECT_EQ(Compare(*again, *v), 0);
  }
}

TEST(Semver, Ranges) {
  struct Case {
    const char* range;
    const char* version;
    bool want;
  } cases[] = {
      {"^1.2.0", "1.9.9", true},        {"^1.2.0", "2.0.0", false},       {"^1.2.0", "1.2.3-zvr.1", false},
      {"^1.2.3-rc.1", "1.2.3-rc.2", true}, {"^0.2.3", "0.3.0", false},    {"^0.0.3", "0.0.4", false},
      {"~1.2.3", "1.2.9", true},        {"~1.2.3", "1.3.0", false},       {"1.x", "1.99.0", true},
      {"1.2.*", "1.3.0", false},        {"*", "3.0.0", true},             {"", "3.0.0", true},
      {">=1.0.0 <2.0.0", "1.5.0", true}, {">= 1.0.0", "0.9.0", false},    {"1.0.0 - 2.0.0", "2.0.0", true},
      {"1.0.0 - 2", "2.9.0", true},     {"1.0.0 - 2", "3.0.0", false},    {"<1.0.0 || >=3.0.0", "3.1.0", true},
      {"<1.0.0 || >=3.0.0", "2.0.0", false}, {"=1.2.3", "1.2.3", true},   {">1.2", "1.2.9", false},
      {"<=1.2", "1.2.9", true},         {"^1.2.3", "2.0.0-0", false},
  };
  for (const auto& c : cases) {
    auto r = Constraint::Parse(c.range);
    ASSERT_TRUE(r.ok()) << c.range << ": " << r.error().Message();
    EXPECT_EQ(r->Check(*ParseStrict(c.version)), c.want) << c.range << " vs " << c.version;
  }
  EXPECT_FALSE(Constraint::Parse("^a.b").ok());
  EXPECT_FALSE(Constraint::Parse("!1.2.3").ok());
}

}  // namespace
}  // namespace zolva::semver
