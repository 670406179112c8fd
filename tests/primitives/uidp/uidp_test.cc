/*
 * Checks ids shaped like paths: a root of 40 lowercase hex digits, then any number of 16-digit
 * levels, each after a slash. Valid enforces that shape, while Root and Ancestry work on the text
 * alone and accept input that is no id. NewUID's results are fed back to Valid.
 */
#include "primitives/uidp/uidp.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zolva::uidp {
namespace {

const std::string kOrg(40, 'a');
const std::string kLevel = "0123456789abcdef";

TEST(UidpValid, Shapes) {
  struct Case {
    std::string id;
    bool valid;
  };
  std::string upper = kOrg;
  upper[7] = 'A';
  // Lengths are tried one to each side of the right one: 39 and 41 for a root, 15 and 17 for a
  // level.
  const Case cases[] = {
      {kOrg, true},
      {"0123456789abcdef0123456789abcdef01234567", true},
      {upper, false},
      {std::string(39, 'a'), false},
      {std::string(41, 'a'), false},
      {kOrg + "/", false},
      {kOrg + "/" + kLevel, true},
      {kOrg + "/" + kLevel.substr(0, 15), false},
      {kOrg + "/" + kLevel + "0", false},
      {kOrg + "/" + kLevel + "/" + kLevel, true},
      {kOrg + "//" + kLevel, false},
      {"/" + kOrg, false},
      {"", false},
      {kOrg + "\n", false},
      {std::string(40, 'g'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Valid(c.id), c.valid) << '"' << c.id << '"';
}

TEST(UidpRoot, TextBeforeFirstSlash) {
  EXPECT_EQ(Root(kOrg), kOrg);
  EXPECT_EQ(Root(kOrg + "/" + kLevel + "/" + kLevel), kOrg);
  EXPECT_EQ(Root(""), "");
}

TEST(UidpAncestry, NearestFirstRootLast) {
  std::string folder = kOrg + "/" + kLevel;
  std::string object = folder + "/" + kLevel;
  EXPECT_EQ(Ancestry(object), (std::vector<std::string>{object, folder, kOrg}));
  EXPECT_EQ(Ancestry(kOrg), (std::vector<std::string>{kOrg}));
  // The input itself comes first, as given, so even an empty string yields one entry.
  EXPECT_EQ(Ancestry(""), (std::vector<std::string>{""}));
}

TEST(UidpAncestry, ParentsAreCleanedPaths) {
  // Not ids at all, but the walk must still end and clean as paths do.
  EXPECT_EQ(Ancestry("a//b/"), (std::vector<std::string>{"a//b/", "a/b", "a"}));
  EXPECT_EQ(Ancestry("/a/b"), (std::vector<std::string>{"/a/b", "/a"}));
  // The text before the last slash is "a/./b/..", which cleans to "a".
  EXPECT_EQ(Ancestry("a/./b/../c"), (std::vector<std::string>{"a/./b/../c", "a"}));
  EXPECT_EQ(Ancestry("../x"), (std::vector<std::string>{"../x", ".."}));
}

TEST(UidpNewUID, FreshValidRoots) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = NewUID();
    ASSERT_TRUE(id.ok()) << id.error().Message();
    EXPECT_EQ(id->size(), 40u);
    EXPECT_TRUE(Valid(*id)) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so 50 entries mean 50 different ids.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace zolva::uidp
