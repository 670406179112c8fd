/*
 * Checks the lookup of packages by normalized name, first on NameIndex alone and then through the
 * handlers that edit lockfiles. The first two tests compare Find with a plain walk and count the
 * calls of the naming callback to see when the index is built. The last one writes the same
 * entries in several formats, updates one name under a spelling none of them uses, and compares
 * the whole output text.
 */
#include "libraries/pylockfile/name_index.h"

#include <random>

#include <gtest/gtest.h>

#include "libraries/pylockfile/model.h"
#include "testing.h"

namespace zolva::pylockfile {
namespace {

// Names of a few projects in every spelling a lockfile may give them, and
// names that begin like them.
std::vector<std::string> spelledApart(size_t count, std::mt19937& rng) {
  // PyPI's name rules ignore case and count a run of separators as one, so "Foo" + "_." + "bar"
  // names the project "foo-bar". The empty part also gives empty names and names that end in a
  // separator, such as "foo--".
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
  // Zero covers an empty list. With so few parts to draw from, 300 names repeat many times, which
  // tests the order of the positions found.
  for (size_t count : {0, 1, 2, 7, 300}) {
    const std::vector<std::string> names = spelledApart(count, rng);
    // One index answers all searches of a round, which holds because names does not change within
    // it.
    NameIndex index;
    auto nameOf = [&](size_t i) -> std::string_view { return names[i]; };
    std::vector<std::string> asked = spelledApart(40, rng);
    // No combination of the parts spells this, so each round has at least one search that must
    // find nothing.
    asked.push_back("not-listed");
    for (const std::string& name : asked) {
      const std::string want = NormalizePyPIName(name);
      std::vector<uint32_t> walked;
      for (uint32_t i = 0; i < names.size(); ++i)
        if (NormalizePyPIName(names[i]) == want) walked.push_back(i);
      // Find is given the name already normalized, while the callback hands out the entries as
      // they are spelled. The span is copied into a vector below because std::span has no equality
      // operator.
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
  // Two searches cost three calls in total: the first names each entry once, and the second reuses
  // what was made.
  EXPECT_EQ(named, names.size());
  names = {"zeta", "Zeta", "foo_bar", "ZETA"};
  // The list has changed, so positions kept from the old one would be wrong without this call. In
  // the new list "zeta" stands at 0, 1 and 3, with "foo_bar" between them.
  index.Clear();
  const std::span<const uint32_t> found = index.Find("zeta", names.size(), nameOf);
  EXPECT_EQ(std::vector<uint32_t>(found.begin(), found.end()), (std::vector<uint32_t>{0, 1, 3}));
  // The 3 stands for the calls made for the first list; names now holds four entries, so the total
  // is 7.
  EXPECT_EQ(named, 3 + names.size());
}

using testing::kFiles;
using testing::Sha;

// An entry of a lockfile and the digit of its file's hash.
struct Entry {
  std::string name, version;
  char digit;
};
// The file name ignores the entry's own name, so "other" 1.0 lists the same a_b-1.0.tar.gz as the
// entries to update. An update that matched by file name alone would change it too.
std::string sdistOf(const Entry& e) { return "a_b-" + e.version + ".tar.gz"; }

// Each codec's updates find every entry of the name, however it is spelled
// and wherever it stands, and no entry of another name or version.
TEST(NameIndex, EveryCodecFindsEachSpellingOfANameWhereverItStands) {
  struct Format {
    const char* name;
    // A plain function pointer, so the lambdas below must stay without captures.
    std::string (*lockfile)(const std::vector<Entry>&);
  } formats[] = {
      {"pip-tools",
       [](const std::vector<Entry>& es) {
         std::string out;
         for (const Entry& e : es) out += e.name + "==" + e.version + " \\\n    --hash=" + Sha(e.digit) + "\n";
         return out;
       }},
      {"pipenv",
       [](const std::vector<Entry>& es) {
         std::string out = "{\n    \"default\": {";
         for (size_t i = 0; i < es.size(); ++i) {
           // The comma goes before every entry but the first, since JSON allows none after the
           // last.
           out += std::string(i ? "," : "") + "\n        \"" + es[i].name + "\": {\n            \"hashes\": [\n" +
                  "                \"" + Sha(es[i].digit) + "\"\n            ],\n            \"version\": \"==" +
                  es[i].version + "\"\n        }";
         }
         return out + "\n    },\n    \"develop\": {}\n}\n";
       }},
      {"poetry",
       [](const std::vector<Entry>& es) {
         std::string out;
         for (const Entry& e : es) {
           out += "[[package]]\nname = \"" + e.name + "\"\nversion = \"" + e.version + "\"\nfiles = [\n    {file = \"" +
                  sdistOf(e) + "\", hash = \"" + Sha(e.digit) + "\"},\n]\n\n";
         }
         return out;
       }},
      {"uv",
       [](const std::vector<Entry>& es) {
         std::string out = "version = 1\n";
         for (const Entry& e : es) {
           out += "\n[[package]]\nname = \"" + e.name + "\"\nversion = \"" + e.version +
                  "\"\nsource = { registry = \"https://pypi.org/simple\" }\nsdist = { url = \"" + kFiles + sdistOf(e) +
                  "\", hash = \"" + Sha(e.digit) + "\" }\n";
         }
         return out;
       }},
      {"pylock",
       [](const std::vector<Entry>& es) {
         std::string out = "lock-version = \"1.0\"\ncreated-by = \"uv\"\n";
         for (const Entry& e : es) {
           out += "\n[[packages]]\nname = \"" + e.name + "\"\nversion = \"" + e.version + "\"\nsdist = { name = \"" +
                  sdistOf(e) + "\", url = \"" + kFiles + sdistOf(e) + "\", hashes = { sha256 = \"" + testing::Digest(e.digit) +
                  "\" } }\n";
         }
         return out;
       }},
  };
  // Entries 0 and 2 are the a-b 1.0 to be updated; entry 1 differs in name and entry 3 only in
  // version, so both must keep their digits.
  const std::vector<Entry> before = {{"A.B", "1.0", '1'}, {"other", "1.0", '2'}, {"a_b", "1.0", '3'}, {"a-b", "2.0", '4'}};
  std::vector<Entry> after = before;
  after[0].digit = after[2].digit = '9';
  // The file has the name and URL the builders write and no known size, so the hash is all that
  // may differ in the output.
  const std::vector<PyFile> served = {PyFile{"a_b-1.0.tar.gz", Sha('9'), kFiles + "a_b-1.0.tar.gz", 0, ""}};
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    auto h = NewHandler(format.name);
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE((*h)->Parse(format.lockfile(before)).ok());
    EXPECT_TRUE((*h)->UpdateHashes("a-B", "1.0", served, true));
    // "b" is the tail of several listed names, but only a whole name may match.
    EXPECT_FALSE((*h)->UpdateHashes("b", "1.0", served, true));
    EXPECT_EQ(testing::Marshalled(**h), format.lockfile(after));
    using Written = std::set<std::pair<std::string, std::string>>;
    // The report gives the names as the lockfile spells them, not as the caller asked.
    EXPECT_EQ((*h)->Report().AppliedTo, (Written{{"A.B", "1.0"}, {"a_b", "1.0"}}));
    // A new read finds the entries where it holds them.
    ASSERT_TRUE((*h)->Parse(format.lockfile({before[3], before[2], before[1]})).ok());
    EXPECT_TRUE((*h)->UpdateHashes("a-B", "1.0", served, true));
    // The only match now stands at position 1. Positions 0 and 2, which matched in the first read,
    // now hold a-b 2.0 and "other", so an index kept from then would edit the wrong entries.
    EXPECT_EQ(testing::Marshalled(**h), format.lockfile({before[3], after[2], before[1]}));
  }
}

}  // namespace
}  // namespace zolva::pylockfile
