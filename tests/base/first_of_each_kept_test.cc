#include "base/first_kept.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zolva {
namespace {

using Kept = FirstOfEachKept<std::string, char>;

// Items are named for their kind (the first letter) and their order.
void addAll(Kept& kept, const std::vector<std::pair<char, int>>& runs) {
  for (const auto& [kind, n] : runs)
    for (int i = 0; i < n; ++i) kept.Add(std::string(1, kind) + std::to_string(i), [](const std::string& s) { return s[0]; });
}

size_t listedOf(const Kept& kept, char kind) {
  size_t n = 0;
  for (const std::string& s : kept.Listed()) n += s[0] == kind;
  return n;
}

TEST(FirstOfEachKeptTest, AKindMetLateIsListedBesideOneMetOften) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, int>> runs;
    std::vector<std::pair<char, size_t>> listed;
  } cases[] = {
      // Under the limit every item is listed, as it came.
      {"few", {{'f', 3}, {'r', 2}}, {{'f', 3}, {'r', 2}}},
      // One reset after 121 refusals takes the place of a refusal.
      {"one late", {{'f', 121}, {'r', 1}}, {{'f', 99}, {'r', 1}}},
      // Nineteen resets after them share the list out.
      {"many late", {{'f', 121}, {'r', 19}}, {{'f', 81}, {'r', 19}}},
      // Three kinds after a flood of one: each keeps its own.
      {"three", {{'f', 150}, {'r', 30}, {'t', 5}, {'m', 1}}, {{'f', 64}, {'r', 30}, {'t', 5}, {'m', 1}}},
      // A kind that has its share takes no more room.
      {"fair", {{'f', 60}, {'r', 60}}, {{'f', 50}, {'r', 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kept kept;
    addAll(kept, c.runs);
    size_t total = 0;
    for (const auto& [kind, n] : c.runs) total += static_cast<size_t>(n);
    EXPECT_EQ(kept.Count(), total);
    EXPECT_EQ(kept.Listed().size() + kept.Unlisted(), total);
    size_t unlisted = 0;
    for (const auto& [kind, want] : c.listed) {
      EXPECT_EQ(listedOf(kept, kind), want) << kind;
      size_t of = 0;
      for (const auto& [k, n] : c.runs) of += k == kind ? static_cast<size_t>(n) : 0;
      const auto it = kept.UnlistedByKind().find(kind);
      EXPECT_EQ(it == kept.UnlistedByKind().end() ? 0 : it->second, of - want) << kind;
      unlisted += of - want;
    }
    EXPECT_EQ(kept.Unlisted(), unlisted);
  }
}

// The first of each kind stays listed, and the listed keep their order.
TEST(FirstOfEachKeptTest, KeepsTheFirstOfEachKindInOrder) {
  Kept kept;
  addAll(kept, {{'f', 120}, {'r', 10}});
  ASSERT_EQ(kept.Listed().size(), Kept::kListed);
  EXPECT_EQ(kept.Listed().front(), "f0");
  EXPECT_EQ(kept.Listed()[89], "f89");
  EXPECT_EQ(kept.Listed()[90], "r0");
  EXPECT_EQ(kept.Listed().back(), "r9");
  // A hundred kinds met once each: none is dropped for the next one.
  FirstOfEachKept<std::string, std::string> many;
  for (int i = 0; i < 101; ++i) many.Add(std::to_string(i), [](const std::string& s) { return s; });
  EXPECT_EQ(many.Listed().size(), 100u);
  EXPECT_EQ(many.Listed().back(), "99");
  EXPECT_EQ(many.Unlisted(), 1u);
}

}  // namespace
}  // namespace zolva
