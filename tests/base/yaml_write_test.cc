// Writing a node tree back: styles and quoting kept, aliases written out
// when asked, and the byte bound that stops an expanding alias.
#include <gtest/gtest.h>

#include "base/yaml.h"
#include "base/yaml_write.h"

namespace zolva::yaml {
namespace {

TEST(YAMLWrite, KeepsStylesQuotingAndTwoSpaceIndent) {
  const char* text =
      "name: 'single'\n"
      "port: \"5432\"\n"
      "plain: 5432\n"
      "flow: {a: [1, 2]}\n"
      "block:\n"
      "  - x\n"
      "  - key: !!str 7\n"
      "script: |\n"
      "  echo hi\n";
  auto doc = ParseDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  auto out = Write(*doc);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out,
            "name: 'single'\n"
            "port: \"5432\"\n"
            "plain: 5432\n"
            "flow: {a: [1, 2]}\n"
            "block:\n"
            "- x\n"
            "- key: !!str 7\n"
            "script: |\n"
            "  echo hi\n");
  auto again = ParseDocument(*out);
  ASSERT_TRUE(again.ok());
  const Node* port = FindMapValue(&*again, "port");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->Tag, "!!str");
}

TEST(YAMLWrite, AliasesKeptOrWrittenOut) {
  auto doc = ParseDocument("base: &b {x: 1}\nuse: *b\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*Write(*doc), "base: &b {x: 1}\nuse: *b\n");
  EXPECT_EQ(*Write(*doc, {true, 0}), "base: {x: 1}\nuse: {x: 1}\n");
}

TEST(YAMLWrite, StopsAtTheByteBound) {
  std::string text = "a: &a \"" + std::string(1000, 'x') + "\"\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a]\n"
                     "c: &c [*b, *b, *b, *b, *b, *b, *b, *b]\nd: [*c, *c, *c, *c, *c, *c, *c, *c]\n";
  auto doc = ParseDocument(text);
  ASSERT_TRUE(doc.ok());
  auto out = Write(*doc, {true, 65536});
  ASSERT_FALSE(out.ok());
  ASSERT_NE(out.error().As<WriteTooLarge>(), nullptr);
  EXPECT_EQ(out.error().Message(), "yaml: the text passes 65536 bytes");
  // A cycle through an alias never reaches the writer: the read refuses it.
  EXPECT_FALSE(ParseDocument("&a [*a]\n").ok());
}

}  // namespace
}  // namespace zolva::yaml
