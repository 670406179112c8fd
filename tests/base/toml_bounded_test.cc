// The one TOML reader (base/toml_bounded.h): a key, a table header, an
// array or an inline table that would nest toml++'s tree past the bound is
// refused by line and column before toml++ reads it (toml++ walks its tree
// by recursion, and a dotted key of a hundred thousand parts ended the
// program on its stack); quoted dots, strings and comments nest nothing;
// the lockfiles the codecs read pass; a document past its memory budget is
// refused by name.
#include "base/toml_bounded.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/parse_budget.h"
#include "support/test_paths.h"

namespace zolva {
namespace {

std::string joined(int parts, std::string_view part, std::string_view between) {
  std::string out;
  for (int i = 0; i < parts; ++i) (out += i ? between : "") += part;
  return out;
}

TEST(BoundedTOML, NestingIsBoundedBeforeTomlReadsTheText) {
  std::string inlineTables = "k = ";
  for (int i = 0; i < 64; ++i) inlineTables += "{a.b = ";
  inlineTables += "1" + std::string(64, '}');
  struct Case {
    const char* name;
    std::string text;
    std::string err;  // empty: within the bounds
  } cases[] = {
      {"a dotted key of 131,000 parts", joined(131000, "a", ".") + " = 1\n",
       "line 1, column 1: nesting exceeds 128 levels"},
      {"a table header of 131,000 parts", "x = 1\n[" + joined(131000, "a", ".") + "]\n",
       "line 2, column 1: nesting exceeds 128 levels"},
      {"an array of tables of 131,000 parts", "[[" + joined(131000, "a", " . ") + "]]\n",
       "line 1, column 1: nesting exceeds 128 levels"},
      {"a key of 128 parts", joined(128, "a", ".") + " = 1\n", ""},
      {"a key of 129 parts", joined(129, "a", ".") + " = 1\n", "line 1, column 1: nesting exceeds 128 levels"},
      {"a header of 64 parts", "[" + joined(64, "a", ".") + "]\n", ""},
      {"a header of 65 parts", "[" + joined(65, "a", ".") + "]\n", "line 1, column 1: nesting exceeds 128 levels"},
      {"a key under a header", "[" + joined(60, "a", ".") + "]\n" + joined(9, "b", ".") + " = 1\n",
       "line 2, column 1: nesting exceeds 128 levels"},
      {"dotted keys in inline tables", inlineTables, "line 1, column 447: nesting exceeds 128 levels"},
      {"arrays 250 deep", "a = " + std::string(250, '[') + std::string(250, ']') + "\n",
       "line 1, column 133: nesting exceeds 128 levels"},
      {"arrays over lines", "a = [\n" + joined(200, "[", "\n") + "\n",
       "line 129, column 1: nesting exceeds 128 levels"},
      {"quoted dots", "\"" + joined(1000, "a", ".") + "\" = 1\n'" + joined(1000, "b", ".") + "'.c = 2\n", ""},
      {"dots and brackets in strings",
       "a = \"" + joined(1000, "[", ".") + "\"\nb = '''\n" + joined(1000, "{", ".") + "\n'''\nc = \"\"\"\n\\\"\"\" " +
           joined(1000, "[", ".") + "\"\"\"\"\n",
       ""},
      {"a comment", "# " + joined(1000, "[a", ".") + "\na = 1 # " + joined(1000, "{", ".") + "\n", ""},
      {"a date with a blank", "a = [1979-05-27 07:32:00, 1]\n", ""},
      {"5,000,000 nodes", "a = [" + joined(4'999'998, "1", ",") + "]\n", ""},
      {"more than 5,000,000 nodes", "a = [" + joined(5'000'001, "1", ",") + "]\n",
       "line 1, column 10000002: the document is too large to read: 5000000 nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = boundedtoml::CheckShape(c.text);
    EXPECT_EQ(st.ok() ? "" : st.error().Message(), c.err);
    if (c.err.empty() && c.text.size() < 100000) {
      EXPECT_TRUE(boundedtoml::Parse(c.text).ok());
    }
  }
}

TEST(BoundedTOML, TheLockfilesTheCodecsReadPass) {
  for (const char* name : {"uv.lock", "poetry.lock", "poetry-old-layout.lock", "pdm.lock", "pylock-pdm.toml",
                           "pylock-pipenv.toml", "pylock-inline-sdists.toml"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/pylockfile/testdata/" + name);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    Result<toml::table> doc = boundedtoml::Parse(text.str());
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    EXPECT_FALSE(doc->empty());
  }
}

TEST(BoundedTOML, SyntaxErrorsAndTheMemoryBudgetAreRefusedByName) {
  Result<toml::table> bad = boundedtoml::Parse("a = 1\nb = [1, 2\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "line 2, column 11: Error while parsing array: encountered end-of-file");

  // Shapes of a few bytes a node, read under a budget of 1 MiB and 32
  // bytes a byte (the read's own is larger).
  constexpr size_t kMiB = size_t{1} << 20;
  struct Shape {
    const char* name;
    std::string text;
  } shapes[] = {
      {"an array of inline tables", "a = [" + joined(85 << 10, "{}", ",") + "]\n"},
      {"tiny tables of two parts", [] {
         std::string text;
         for (int i = 0; text.size() < (256 << 10); ++i) text += "[t" + std::to_string(i) + ".a]\n";
         return text;
       }()},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    ParseBudget budget(ParseBudget::Limit{kMiB + 32 * s.text.size()});
    Result<toml::table> doc = boundedtoml::Parse(s.text);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().Message(),
              "the TOML document needs more memory than " + MemoryText(budget.LimitBytes()) + " to read");
    EXPECT_LE(budget.Peak(), budget.LimitBytes() + kMiB);
  }
}

}  // namespace
}  // namespace zolva
