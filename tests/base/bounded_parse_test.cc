// The bounded JSON load: hostile documents a repository or a server can hand
// over (nesting a hundred thousand deep) are refused with an error naming
// the document; ordinary ones load as before.
#include <string>

#include <gtest/gtest.h>

#include "base/json_bounded.h"

namespace zolva {
namespace {

std::string nested(int depth, std::string_view open, std::string_view close) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(BoundedJSON, RefusesDeepNestingAndKeepsTheParsersOwnMessages) {
  struct Case {
    std::string label, text, source, error;  // error empty: parses
  } cases[] = {
      {"100,000 deep arrays", nested(100000, "[", "]"), "config.json",
       "parsing config.json: JSON nested deeper than 1000 levels"},
      {"100,000 deep objects", nested(100000, "{\"a\":", "}"), "", "JSON nested deeper than 1000 levels"},
      {"1001 deep", nested(1001, "[", "]"), "", "JSON nested deeper than 1000 levels"},
      {"1000 deep", nested(1000, "[", "]"), "", ""},
      {"a document", R"({"auths":{"r":{"auth":"eA=="}},"n":[1,2.5,null,true]})", "", ""},
      {"trailing data", "{} {}", "", "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
                                     "while parsing value - unexpected '{'; expected end of input"},
      {"not JSON", "{", "x.json", "parsing x.json: [json.exception.parse_error.101] parse error at line 1, column 2: "
                                  "syntax error while parsing object key - unexpected end of input; expected string "
                                  "literal"},
  };
  for (const Case& c : cases) {
    Result<nlohmann::json> got = boundedjson::Parse(c.text, c.source);
    EXPECT_EQ(boundedjson::Accept(c.text), c.error.empty()) << c.label;
    EXPECT_EQ(boundedjson::ParseOrdered(c.text).ok(), c.error.empty()) << c.label;
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().Message();
      EXPECT_EQ(*got, nlohmann::json::parse(c.text)) << c.label;
    } else {
      ASSERT_FALSE(got.ok()) << c.label;
      EXPECT_EQ(got.error().Message(), c.error) << c.label;
    }
  }
  boundedjson::Limits tiny;
  tiny.maxBytes = 4;
  Result<nlohmann::json> big = boundedjson::Parse("[1,2,3]", "answer", tiny);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "parsing answer: the JSON text is larger than 4 bytes");
}

}  // namespace
}  // namespace zolva
