/*
 * Checks PipenvHandler by parsing Pipfile.lock text, recording new hashes and comparing the whole
 * written document, so a stray change outside the hash arrays fails too. The helpers lock, entry
 * and array nest into each other and build both the input and the expected text. UpdateHashes
 * answers whether an edit was recorded, while the report read after Marshal tells whether it found
 * its place in the text, and the two can differ.
 */
#include "libraries/pylockfile/pipenv.h"

#include "testing.h"

namespace zolva::pylockfile {
namespace {

using testing::Hashes;
using testing::Marshalled;
using testing::Sha;

// Both arguments are pasted in as raw JSON values, so a caller can pass any layout. A section's
// members are expected at 8 columns and its closing brace at 4, as entry writes them.
std::string lock(const std::string& default_section, const std::string& develop_section = "{}") {
  return "{\n    \"_meta\": {},\n    \"default\": " + default_section + ",\n    \"develop\": " + develop_section +
         "\n}\n";
}

// The version is written as given, so callers include the operator: "==1.0" here is matched by
// "1.0" in UpdateHashes.
std::string entry(const std::string& name, const std::string& array, const std::string& version) {
  return "{\n        \"" + name + "\": {\n            \"hashes\": " + array +
         ",\n            \"version\": \"" + version + "\"\n        }\n    }";
}

// The defaults follow the nesting of lock and entry: "hashes" stands at 12 columns, so its items
// go at 16 and the closing bracket back at 12. No digits would give a bracket pair over two lines,
// which is why tests of an empty array pass "[]" themselves.
std::string array(std::initializer_list<char> digits, const std::string& item = std::string(16, ' '),
                  const std::string& close = std::string(12, ' ')) {
  std::string out = "[\n";
  size_t i = 0;
  for (char d : digits) {
    // A comma follows every item but the last: with two digits, i becomes 1 (1 < 2, comma) and
    // then 2 (no comma).
    out += item + "\"" + Sha(d) + "\"" + (++i < digits.size() ? "," : "") + "\n";
  }
  return out + close + "]";
}

TEST(Pipenv, ReplaceRewritesOnlyTheArrayOnTheFixture) {
  std::string text = testing::Testdata("Pipfile.lock");
  PipenvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("Certifi", "2026.2.25", Hashes({'a'}), true));
  std::string old =
      "[\n                \"sha256:027692e4402ad994f1c42e52a4997a9763c646b73e4096e4d5d6db8af1d6f0fa\",\n"
      "                \"sha256:e887ab5cee78ea814d3472169153c2d12cd43b14bd03329a39a9c6e2e80bfba7\"\n            ]";
  EXPECT_EQ(Marshalled(h), testing::Replaced(text, old, array({'a'})));
  EXPECT_EQ(h.Report().Applied, 1u);
}

TEST(Pipenv, VersionsWithAndWithoutPin) {
  // The version of "a" has no "==" and is taken as it stands; "b" has no version at all, so it is
  // listed with an empty one and only an empty one matches it.
  std::string text = lock("{\n        \"a\": {\"hashes\": [], \"version\": \"1.0\"},\n        \"b\": {\"editable\": true}\n    }");
  PipenvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  EXPECT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'1'}), true));
  EXPECT_FALSE(h.UpdateHashes("b", "1.0", Hashes({'1'}), true));
  // The edit is recorded although "b" has no "hashes" member; this test does not go on to write
  // it.
  EXPECT_TRUE(h.UpdateHashes("b", "", Hashes({'1'}), true));
  auto packages = h.Packages();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].Version, "1.0");
  EXPECT_EQ(packages[1].Version, "");
}

TEST(Pipenv, BothSectionsAreRewritten) {
  std::string text = lock(entry("a", array({'1'}), "==1.0"), entry("a", array({'1'}), "==1.0"));
  PipenvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_EQ(h.Packages().size(), 2u);
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2', '3'}), true));
  EXPECT_EQ(Marshalled(h), lock(entry("a", array({'2', '3'}), "==1.0"), entry("a", array({'2', '3'}), "==1.0")));
  // One call reached the entry in each section, and the report counts entries, not calls.
  EXPECT_EQ(h.Report().Applied, 2u);
}

TEST(Pipenv, AppendAndOrder) {
  std::string text = lock(entry("a", array({'1', '2'}), "==1.0"));
  PipenvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  // The same hashes in the same order are no edit, and neither is appending one already listed. A
  // replace in another order is one, so the list becomes 2, 1, and the append then builds on that
  // recorded list to give 2, 1, 3.
  EXPECT_FALSE(h.UpdateHashes("a", "1.0", Hashes({'1', '2'}), true));
  EXPECT_FALSE(h.UpdateHashes("a", "1.0", Hashes({'2'}), false));
  EXPECT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2', '1'}), true));
  EXPECT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'3'}), false));
  EXPECT_EQ(Marshalled(h), lock(entry("a", array({'2', '1', '3'}), "==1.0")));
}

// A registry file without a digest (an index link ending in "#sha256=")
// puts no "sha256:" in the array: a replace writes the other files' hashes,
// and one by such files alone leaves the entry as it is.
TEST(Pipenv, RegistryFileWithoutADigestWritesNoEmptyHash) {
  const std::vector<PyFile> bare = {PyFile{"a-1.0.tar.gz", "sha256:", "", 0, ""}};
  std::vector<PyFile> mixed = bare;
  mixed.push_back(Hashes({'2'})[0]);
  const std::string text = lock(entry("a", array({'1'}), "==1.0"));
  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace);
    PipenvHandler h;
    ASSERT_TRUE(h.Parse(text).ok());
    EXPECT_FALSE(h.UpdateHashes("a", "1.0", bare, replace));
    EXPECT_EQ(Marshalled(h), text);
    // The handler has already written once with no edit recorded, and must still accept one.
    // Replacing leaves only hash 2, while appending gives 1, 2.
    ASSERT_TRUE(h.UpdateHashes("a", "1.0", mixed, replace));
    EXPECT_EQ(Marshalled(h), lock(entry("a", replace ? array({'2'}) : array({'1', '2'}), "==1.0")));
  }
}

TEST(Pipenv, TabsAreKept) {
  // Only the array is indented with tabs, the rest of the entry with spaces, so the tabs expected
  // in the output can come only from the old array's own lines.
  std::string text = lock(entry("a", array({'1'}, "\t\t\t\t", "\t\t\t"), "==1.0"));
  PipenvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2'}), true));
  EXPECT_EQ(Marshalled(h), lock(entry("a", array({'2'}, "\t\t\t\t", "\t\t\t"), "==1.0")));
}

// An empty array, which Python's json writes as "[]", takes the hashes in
// the layout json writes them.
TEST(Pipenv, AnEmptyArrayTakesTheHashes) {
  PipenvHandler h;
  // There is no item line to take an indent from here, yet the hashes must land at the same
  // columns as in a filled array.
  ASSERT_TRUE(h.Parse(lock(entry("a", "[]", "==1.0"))).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2'}), false));
  EXPECT_EQ(Marshalled(h), lock(entry("a", array({'2'}), "==1.0")));
  EXPECT_EQ(h.Report().Applied, 1u);
}

// The array rewritten is the entry's own "hashes" member, wherever text
// that looks like one stands before it: a string holding "[]", a key that
// is almost "hashes", the package's name in another entry's value.
TEST(Pipenv, TheEntrysOwnArrayIsRewrittenWhateverTextPrecedesIt) {
  // The first decoy holds brackets inside a string, the second is a real empty array under another
  // key, and the third is a string whose escaped quotes spell out a "hashes" key with an open
  // bracket.
  const std::string decoys[] = {
      "\"hash$es\": \"[]\",\n            ",
      "\"hash$es\": [],\n            ",
      "\"markers\": \"\\\"hashes\\\": [\",\n            ",
  };
  for (const std::string& decoy : decoys) {
    SCOPED_TRACE(decoy);
    // Input and expected text come from this one function, so they differ only in the array. The
    // entry "b" has the version "a", placing the package's name in a value ahead of its key.
    auto text = [&](const std::string& hashes) {
      return lock("{\n        \"b\": {\"version\": \"a\"},\n        \"a\": {\n            " + decoy +
                  "\"hashes\": " + hashes + ",\n            \"version\": \"==1.0\"\n        }\n    }");
    };
    PipenvHandler h;
    ASSERT_TRUE(h.Parse(text("[]")).ok());
    ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2'}), true));
    std::string out = Marshalled(h);
    EXPECT_EQ(out, text(array({'2'})));
    EXPECT_TRUE(PipenvHandler().Parse(out).ok());
    EXPECT_EQ(h.Report().Applied, 1u);
  }
}

// A Pipfile.lock of CR LF lines (written on Windows) is edited with its
// line ends kept, in an array of hashes and in an empty one.
TEST(Pipenv, CRLFLinesAreKept) {
  auto crlf = [](std::string text) {
    // The insert pushes the line feed to at + 1, so the step of 2 passes both characters; a
    // smaller one would find the same line feed again and never end. In "x\ny", at is 1, the text
    // becomes "x\r\ny" and the search goes on at 3.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
    return text;
  };
  // Both elements must be std::string, or the type of the braced list could not be deduced.
  for (const std::string& before : {array({'1'}), std::string("[]")}) {
    SCOPED_TRACE(before);
    PipenvHandler h;
    ASSERT_TRUE(h.Parse(crlf(lock(entry("a", before, "==1.0")))).ok());
    ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2', '3'}), true));
    EXPECT_EQ(Marshalled(h), crlf(lock(entry("a", array({'2', '3'}), "==1.0"))));
    EXPECT_EQ(h.Report().Applied, 1u);
  }
}

// Asked twice, an entry's array is written once, with the hashes last asked.
TEST(Pipenv, AnEntryUpdatedTwiceTakesTheLastHashes) {
  PipenvHandler h;
  ASSERT_TRUE(h.Parse(lock(entry("a", array({'1'}), "==1.0"))).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2'}), true));
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'3'}), false));
  EXPECT_EQ(Marshalled(h), lock(entry("a", array({'2', '3'}), "==1.0")));
  // Both edits count as applied although the array is written once: the append worked on the
  // recorded 2, not on the 1 still in the text.
  EXPECT_EQ(h.Report().Applied, 2u);
}

TEST(Pipenv, OneLineArrayIsReportedNotClaimed) {
  std::string text = lock(entry("a", "[\"" + Sha('1') + "\"]", "==1.0"));
  PipenvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  // The edit is accepted because the hashes differ. Only the write finds that a one-line array is
  // a layout it does not rewrite, so the text stays as it was and the package is listed as
  // skipped.
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", Hashes({'2'}), true));
  EXPECT_EQ(Marshalled(h), text);
  EXPECT_EQ(h.Report().Applied, 0u);
  ASSERT_EQ(h.Report().Skipped.size(), 1u);
  EXPECT_EQ(h.Report().Skipped[0].Package, "a");
  EXPECT_EQ(h.Report().Skipped[0].Version, "1.0");
}

TEST(Pipenv, RefusesBadDocuments) {
  // Errors in the document as a whole (a root that is no object, a cut-off text, a repeated
  // member, a byte that is not UTF-8) carry the general prefix. A value of the wrong type inside a
  // section names that section.
  struct {
    std::string text;
    std::string prefix;
  } cases[] = {
      {"[1]", "failed to parse Pipfile.lock: "},
      {"{", "failed to parse Pipfile.lock: "},
      {"{\"_meta\": {}, \"_meta\": {}}", "failed to parse Pipfile.lock: duplicate member name \"_meta\""},
      {"{\"default\": {\"a\": {\"version\": \"\xff\"}}}", "failed to parse Pipfile.lock: "},
      {"{\"develop\": []}", "failed to parse Pipfile.lock \"develop\" section: "},
      {"{\"default\": {\"a\": {\"hashes\": [1]}}}", "failed to parse Pipfile.lock \"default\" section: "},
      {"{\"default\": {\"a\": {\"version\": 1}}}", "failed to parse Pipfile.lock \"default\" section: "},
  };
  for (const auto& c : cases) {
    PipenvHandler h;
    auto st = h.Parse(c.text);
    ASSERT_FALSE(st.ok()) << c.text;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(st.error().Message().rfind(c.prefix, 0), 0u) << st.error().Message();
  }
}

}  // namespace
}  // namespace zolva::pylockfile
