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

// An ordered document reads as nlohmann's own builder leaves it, a name
// written twice in its first place with its last value, though members are
// appended and settled as each object closes; built from names known to
// stand apart, an object keeps them in the order given.
TEST(BoundedJSON, OrderedDocumentsReadAsNlohmannsBuilderLeavesThem) {
  const std::string texts[] = {
      R"({"b":1,"a":[{"z":null,"y":2.5}],"c":"x"})",
      R"({"a":1,"b":2,"a":3})",
      R"({"k":1,"j":2,"k":{"k":[1,{"k":1,"k":2}]},"i":3,"k":4,"j":5})",
      R"([{"a":1,"a":1},{},[],"s",-1,18446744073709551615])",
      R"({"m0":0,"m1":1,"m2":2,"m3":3,"m4":4,"m5":5,"m6":6,"m7":7,"m8":8,"m2":"again","m9":9})",
      "7",
  };
  for (const std::string& text : texts) {
    Result<nlohmann::ordered_json> got = boundedjson::ParseOrdered(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Message();
    EXPECT_EQ(got->dump(), nlohmann::ordered_json::parse(text).dump()) << text;
  }
  nlohmann::ordered_json object;
  for (const char* name : {"z", "a", "m"}) boundedjson::AppendNewMember(object, name, name);
  EXPECT_EQ(object.dump(), R"({"z":"z","a":"a","m":"m"})");
  nlohmann::json sorted = nlohmann::json::parse(R"({"b":[{"d":1,"c":2}],"a":-3})");
  EXPECT_EQ(boundedjson::OrderedCopy(sorted).dump(), sorted.dump());
}

}  // namespace
}  // namespace zolva
