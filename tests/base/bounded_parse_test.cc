// The bounded JSON and yaml-cpp loads: hostile documents a repository or a
// server can hand over (nesting a hundred thousand deep, a few hundred
// bytes of aliases standing for billions of nodes, an alias to itself) are
// refused with an error naming the document; ordinary ones, aliases and
// merge keys included, load as before.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "base/json_bounded.h"
#include "base/yamlcpp_bounded.h"

namespace zolva {
namespace {

std::string nested(int depth, std::string_view open, std::string_view close) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// Nine aliases of the level below on each of `levels` levels: 9^levels
// nodes once expanded.
std::string aliasBomb(int levels) {
  std::string out = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= levels; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    out += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 9; ++k) out += (k ? ", " : "") + prev;
    out += "]\n";
  }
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

TEST(BoundedYAML, RefusesAliasBombsCyclesAndDeepNesting) {
  std::string scalarBomb = "s: &s " + std::string(100000, 'x') + "\nl: [";
  for (int i = 0; i < 200; ++i) scalarBomb += (i ? ", " : "") + std::string("*s");
  scalarBomb += "]\n";
  struct Case {
    std::string label, text, error;  // error empty: loads
  } cases[] = {
      {"alias bomb", aliasBomb(11), "parsing zolva/config.yaml: more than 10000 nodes once aliases are expanded"},
      {"text bomb", scalarBomb,
       "parsing zolva/config.yaml: more than " + std::to_string(std::max<size_t>(1 << 20, 10 * scalarBomb.size())) +
           " bytes of text once aliases are expanded"},
      {"an alias to itself", "a: &a [*a]\n", "parsing zolva/config.yaml: nested deeper than 1000 levels"},
      // yaml-cpp's own guard (about 500 levels) stops these, with its own message.
      {"100,000 deep", nested(100000, "[", "]"), "parsing zolva/config.yaml: "},
      {"1001 deep", nested(1001, "[", "]"), "parsing zolva/config.yaml: "},
      {"400 deep", nested(400, "[", "]"), ""},
      {"a few aliases", aliasBomb(3), ""},
      {"merge keys", "base: &b {x: 1, y: 2}\nderived:\n  <<: *b\n  y: 3\n", ""},
  };
  for (const Case& c : cases) {
    Result<YAML::Node> got = yamlcpp::Load(c.text, "zolva/config.yaml");
    if (c.error.ends_with(": ")) {
      ASSERT_FALSE(got.ok()) << c.label;
      EXPECT_EQ(got.error().Message().rfind(c.error, 0), 0u) << got.error().Message();
      continue;
    }
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.ok()) << c.label;
      EXPECT_EQ(got.error().Message(), c.error) << c.label;
    }
  }
  Result<YAML::Node> broken = yamlcpp::Load("a: [", "");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message().rfind("yaml: ", 0), 0u) << broken.error().Message();
}

}  // namespace
}  // namespace zolva
