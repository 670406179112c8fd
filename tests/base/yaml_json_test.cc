// YAML scalars as JSON values, by the core schema's reading of their text.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/yaml.h"
#include "base/yaml_decode.h"

namespace zolva::yaml {
namespace {

// A leading zero does not mean octal: 010 is 10, while 0o10 is 8. A decimal integer too large for
// 64 bits becomes a double, but a hex one stays text.
TEST(YamlToJSON, ScalarsByTheCoreSchema) {
  struct Case {
    const char* scalar;
    nlohmann::json want;
  } cases[] = {
      {"010", 10},
      {"-010", -10},
      {"+12", 12},
      {"-0", 0},
      {"0o10", 8},
      {"0o777", 511},
      {"0x1F", 31},
      {"0xff", 255},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"18446744073709551615", UINT64_MAX},
      {"100000000000000000000", 1e20},
      {"0x10000000000000000", "0x10000000000000000"},
      {"1.5", 1.5},
      {"'010'", "010"},
      {"true", true},
      {"~", nullptr},
  };
  for (const Case& c : cases) {
    // Quotes in a case are YAML's own, so '010' arrives as a string.
    Result<Node> doc = ParseDocument(std::string("v: ") + c.scalar + "\n");
    ASSERT_TRUE(doc.ok()) << c.scalar;
    Anchors anchors(*doc);
    Result<nlohmann::json> j = ToJSON(*doc, anchors);
    ASSERT_TRUE(j.ok()) << c.scalar;
    EXPECT_EQ((*j)["v"], c.want) << c.scalar;
    // nlohmann's == compares numbers across types, so 0 equals -0.0; only the type check tells
    // integer, unsigned and float apart.
    EXPECT_EQ((*j)["v"].type(), c.want.type()) << c.scalar;
  }
}

}  // namespace
}  // namespace zolva::yaml
