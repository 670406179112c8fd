#include "base/json_indent.h"

#include <string>

#include <gtest/gtest.h>

#include "base/json.h"

namespace zolva::jsonindent {
namespace {

TEST(JSONIndent, LaysOutLikeAnIndentedDump) {
  const char* docs[] = {
      R"({"a":[1,2,{"b":null}],"c":{},"d":[],"e":"x y","f":-1.5,"g":true})",
      R"([[],[[]],{"k":{"l":[false]}}])",
      R"("just a string")",
      "  42 ",
  };
  for (const char* doc : docs) {
    auto got = Indent(doc, 2);
    ASSERT_TRUE(got.has_value()) << doc;
    EXPECT_EQ(*got, nlohmann::ordered_json::parse(doc).dump(2)) << doc;
  }
  // One level deep: continuation lines carry the outer indentation.
  EXPECT_EQ(*Indent(R"({"a":[1]})", 2, 1), "{\n    \"a\": [\n      1\n    ]\n  }");
}

TEST(JSONIndent, CopiesStringsAndNumbersAsWritten) {
  EXPECT_EQ(*Indent(R"(["\u00e9\/\n", 1.0E2, "é"])", 1), "[\n \"\\u00e9\\/\\n\",\n 1.0E2,\n \"é\"\n]");
}

// Long strings are scanned sixteen bytes at a time: whatever ends a plain
// stretch must be seen at any offset.
TEST(JSONIndent, LongStringsWithEscapesAndBadBytesAnywhere) {
  const std::string plain(37, 'x');
  for (size_t at = 0; at < plain.size(); at++) {
    for (std::string mid : {"\\n", "\\\"", "\u00e9", "\xc3\xa9", "\xf0\x9f\x98\x80"}) {
      std::string doc = "\"" + plain.substr(0, at) + mid + plain.substr(at) + "\"";
      std::string out = "kept:";
      ASSERT_TRUE(IndentTo(out, doc, 2)) << doc;
      EXPECT_EQ(out, "kept:" + doc);
    }
    for (std::string bad : {std::string("\t"), std::string("\xff"), std::string("\xc3"), std::string(1, '\0')}) {
      std::string doc = "\"" + plain.substr(0, at) + bad + plain.substr(at) + "\"";
      std::string out = "kept:";
      EXPECT_FALSE(IndentTo(out, doc, 2)) << doc;
      EXPECT_EQ(out, "kept:");
    }
  }
}

TEST(JSONIndent, RefusesWhatIsNotOneJSONValue) {
  const std::string cases[] = {
      "",        "{",          "[1,]",      "{\"a\":1,}", "{a:1}",     "01",          "1.",       "-",
      ".5",      "1e",         "+1",        "tru",        "nul",       "[1] [2]",     "// x\n1",  "'x'",
      "\"a",     "\"\t\"",     "\"\\x\"",   "\"\\u12\"",  "\"\\uD800\"", "\"\\uDC00\"", "\"\xff\"", "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "1E15111111110", std::string(400, '9'), std::string(600, '[') + std::string(600, ']'),
  };
  for (const std::string& c : cases) {
    EXPECT_FALSE(Indent(c, 2).has_value()) << c;
    EXPECT_FALSE(Valid(c)) << c;
    if (c.size() < 600) {
      EXPECT_FALSE(nlohmann::json::accept(c)) << "the reference reader accepts " << c;
    }
  }
  EXPECT_TRUE(Valid(R"("\uD83D\uDE00 😀")"));
  // A NUL after the value is trailing data (nlohmann stops reading there).
  EXPECT_FALSE(Valid(std::string("\"x\"\0", 4)));
  // A byte-order mark marks a file, and a value laid out into a record
  // cannot carry one: refused, where nlohmann skips it.
  for (const char* marked : {"\xEF\xBB\xBF-2", "\xEF\xBB\xBF{}", " \xEF\xBB\xBF" "1"}) {
    EXPECT_FALSE(Indent(marked, 2).has_value()) << marked;
    EXPECT_FALSE(Valid(marked)) << marked;
  }
  EXPECT_TRUE(Valid(std::string(500, '[') + std::string(500, ']')));
}

}  // namespace
}  // namespace zolva::jsonindent
