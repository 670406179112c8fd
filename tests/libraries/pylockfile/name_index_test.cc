#include "libraries/pylockfile/name_index.h"

#include <random>

#include <gtest/gtest.h>

#include "libraries/pylockfile/model.h"

namespace zolva::pylockfile {
namespace {

// Names of a few projects in every spelling a lockfile may give them, and
// names that begin like them.
std::vector<std::string> spelledApart(size_t count, std::mt19937& rng) {
  static const char* const kParts[] = {"a", "B", "foo", "Foo", "bar", ""};
  static const char* const kSeparators[] = {"-", "_", ".", "--", "_.", ""};
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    std::string name = kParts[rng() % std::size(kParts)];
    for (size_t part = rng() % 3; part > 0; --part)
      name += std::string(kSeparators[rng() % std::size(kSeparators)]) + kParts[rng() % std::size(kParts)];
    names.push_back(std::move(name));
  }
  return names;
}

// The index finds what a walk of every entry finds, in the same order,
// whatever the spellings and however the names repeat.
TEST(NameIndex, FindsWhatAWalkOfEveryEntryFinds) {
  std::mt19937 rng(193);
  for (size_t count : {0, 1, 2, 7, 300}) {
    const std::vector<std::string> names = spelledApart(count, rng);
    NameIndex index;
    auto nameOf = [&](size_t i) -> std::string_view { return names[i]; };
    std::vector<std::string> asked = spelledApart(40, rng);
    asked.push_back("not-listed");
    for (const std::string& name : asked) {
      const std::string want = NormalizePyPIName(name);
      std::vector<uint32_t> walked;
      for (uint32_t i = 0; i < names.size(); ++i)
        if (NormalizePyPIName(names[i]) == want) walked.push_back(i);
      const std::span<const uint32_t> found = index.Find(want, names.size(), nameOf);
      EXPECT_EQ(std::vector<uint32_t>(found.begin(), found.end()), walked) << count << " entries, " << name;
    }
  }
}

// Made once at the first search, and made anew after a Clear (a new read).
TEST(NameIndex, IsMadeOnceForEachRead) {
  std::vector<std::string> names = {"Foo_Bar", "zeta", "foo.bar"};
  size_t named = 0;
  auto nameOf = [&](size_t i) -> std::string_view {
    ++named;
    return names[i];
  };
  NameIndex index;
  EXPECT_EQ(index.Find("foo-bar", names.size(), nameOf).size(), 2u);
  EXPECT_EQ(index.Find("zeta", names.size(), nameOf).size(), 1u);
  EXPECT_EQ(named, names.size());
  names = {"zeta", "Zeta", "foo_bar", "ZETA"};
  index.Clear();
  const std::span<const uint32_t> found = index.Find("zeta", names.size(), nameOf);
  EXPECT_EQ(std::vector<uint32_t>(found.begin(), found.end()), (std::vector<uint32_t>{0, 1, 3}));
  EXPECT_EQ(named, 3 + names.size());
}

}  // namespace
}  // namespace zolva::pylockfile
