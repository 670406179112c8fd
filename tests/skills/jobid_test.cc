// Harden job identifiers: the fixed derivation the service shares, and the
// operation-name grammar.
#include "skills/jobid/jobid.h"

#include <gtest/gtest.h>

namespace zolva::skills::jobid {
namespace {

// The ids are fixed values shared with the service, so a change to the hashing or framing has to
// fail here. A retry replaces the last segment with a new id and keeps the group.
TEST(JobIDTest, DerivationMatchesTheServiceForFreshAndRetriedJobs) {
  std::string id = HardenJobID("org1", "user2", "my-skill", "sha256:abc");
  EXPECT_EQ(id, "44a4dfb34ad97f6e9ce289a07d8f3ab45244f04e2baa3dacb085daf8c1ac9266");
  auto retry = HardenRetryOperationName("harden/org1/" + id);
  ASSERT_TRUE(retry.ok()) << retry.error().Message();
  EXPECT_EQ(*retry, "harden/org1/0508caacb143964256a5385816153264ea3ab6405b14e9665b9f68d55bbb8d9a");
  // A folder group keeps its own slashes in the retry's name.
  auto folder = HardenRetryOperationName("harden/a/b/" + id);
  ASSERT_TRUE(folder.ok());
  // A starts-with check: the whole prefix must survive, not just the part before the first slash.
  EXPECT_EQ(folder->rfind("harden/a/b/", 0), 0u);
}

TEST(JobIDTest, EveryInputChangesTheIDAndFramingCountsBytes) {
  std::string base = HardenJobID("g", "s", "n", "d");
  EXPECT_EQ(base, HardenJobID("g", "s", "n", "d"));
  // The first four differ from the base in one argument each.
  for (const std::string& other : {HardenJobID("g2", "s", "n", "d"), HardenJobID("g", "s2", "n", "d"),
                                   HardenJobID("g", "s", "n2", "d"), HardenJobID("g", "s", "n", "d2"),
                                   // Framing keeps field boundaries: "gs" + "" is not "g" + "s".
                                   HardenJobID("gs", "", "n", "d")}) {
    EXPECT_NE(other, base);
  }
  std::string framed;
  // A field is its length in bytes, a colon, the bytes and a line feed. "é" has length 2. Hence
  // "g", "s" frames as "1:g\n1:s\n" and "gs", "" as "2:gs\n0:\n".
  writeField(framed, "é");
  writeField(framed, "");
  EXPECT_EQ(framed, "2:é\n0:\n");
}

// The group runs from the prefix to the last slash, so a/b/c gives a/b. The slash belongs to the
// prefix, which is why "hardened/g/x" is refused.
TEST(JobIDTest, GroupFromHardenName) {
  struct Case {
    std::string name, group, error;
  } cases[] = {
      {"harden/g/x", "g", ""},
      {"harden/a/b/c", "a/b", ""},
      {"harden/", "", "invalid harden operation name \"harden/\": missing group/id segments"},
      {"harden//x", "", "invalid harden operation name \"harden//x\": missing group/id segments"},
      {"harden/g/", "", "invalid harden operation name \"harden/g/\": missing group/id segments"},
      {"harden/g", "", "invalid harden operation name \"harden/g\": missing group/id segments"},
      {"hardened/g/x", "", "invalid harden operation name \"hardened/g/x\": missing \"harden/\" prefix"},
      {"g/x", "", "invalid harden operation name \"g/x\": missing \"harden/\" prefix"},
  };
  for (const Case& c : cases) {
    auto got = GroupFromHardenName(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, c.group);
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
      // The retry name must refuse the same malformed input.
      EXPECT_FALSE(HardenRetryOperationName(c.name).ok()) << c.name;
    }
  }
}

}  // namespace
}  // namespace zolva::skills::jobid
