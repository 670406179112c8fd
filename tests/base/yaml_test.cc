#include "base/yaml.h"

#include <gtest/gtest.h>

namespace zolva::yaml {
namespace {

const Node& root(const Node& doc) { return doc.Content.at(0); }

TEST(YamlTree, ScalarStylesAndTags) {
  auto doc = ParseDocument(
      "a: plain\n"
      "b: 'single'\n"
      "c: \"dou\\tble\"\n"
      "d: |\n  lit\n"
      "e: >\n  fold\n"
      "f: !!str 12\n"
      "g: 12\n"
      "h: !custom x\n"
      "i: [1, 2]\n");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  struct Want {
    std::string key;
    Style style;
    std::string tag;
    bool explicitTag;
    std::string value;
  };
  const Want wants[] = {
      {"a", Style::kPlain, "!!str", false, "plain"},    {"b", Style::kSingleQuoted, "!!str", false, "single"},
      {"c", Style::kDoubleQuoted, "!!str", false, "dou\tble"}, {"d", Style::kLiteral, "!!str", false, "lit\n"},
      {"e", Style::kFolded, "!!str", false, "fold\n"},  {"f", Style::kPlain, "!!str", true, "12"},
      {"g", Style::kPlain, "!!int", false, "12"},       {"h", Style::kPlain, "!custom", true, "x"},
  };
  for (const Want& w : wants) {
    const Node* v = FindMapValue(&*doc, w.key);
    ASSERT_NE(v, nullptr) << w.key;
    EXPECT_EQ(v->Style, w.style) << w.key;
    EXPECT_EQ(v->Tag, w.tag) << w.key;
    EXPECT_EQ(v->ExplicitTag, w.explicitTag) << w.key;
    EXPECT_EQ(v->Value, w.value) << w.key;
  }
  const Node* seq = FindMapValue(&*doc, "i");
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->Kind, NodeKind::kSequence);
  EXPECT_EQ(seq->Style, Style::kFlow);
  EXPECT_EQ(seq->Content.size(), 2u);
}

TEST(YamlTree, PositionsOfNestedNodesCountCharactersAndBytes) {
  // "é" and "名" take 2 and 3 bytes but one column each.
  const std::string text = "top:\n  é名: value\n  list:\n    - x\n";
  auto doc = ParseDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  const Node* top = FindMapValue(&*doc, "top");
  ASSERT_NE(top, nullptr);
  const Node* value = FindMapValue(top, "é名");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Start.Line, 2);
  EXPECT_EQ(value->Start.Column, 7);
  EXPECT_EQ(text.substr(value->Start.Offset, value->End.Offset - value->Start.Offset), "value");
  const Node* list = FindMapValue(top, "list");
  ASSERT_NE(list, nullptr);
  const Node& x = list->Content.at(0);
  EXPECT_EQ(x.Start.Line, 4);
  EXPECT_EQ(x.Start.Column, 7);
  EXPECT_EQ(text.substr(x.Start.Offset, 1), "x");
}

TEST(YamlTree, AnchorsAliasesAndStreams) {
  auto docs = ParseStream("a: &anc 1\nb: *anc\n---\nsecond: 2\n");
  ASSERT_TRUE(docs.ok()) << docs.error().Message();
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ(FindMapValue(&(*docs)[0], "a")->Anchor, "anc");
  const Node* alias = FindMapValue(&(*docs)[0], "b");
  EXPECT_EQ(alias->Kind, NodeKind::kAlias);
  EXPECT_EQ(alias->Value, "anc");
  EXPECT_NE(FindMapValue(&(*docs)[1], "second"), nullptr);
  EXPECT_FALSE(ParseDocument("a: 1\n---\nb: 2\n").ok());

  auto empty = ParseDocument("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(FindMapValue(&*empty, "a"), nullptr);
}

TEST(YamlTree, SyntaxErrorsAndDepthAreRefused) {
  auto bad = ParseDocument("a: [1, 2\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("yaml: line"), std::string::npos);
  EXPECT_FALSE(ParseDocument(std::string(2000, '[')).ok());
}

TEST(YamlUnambiguous, RefusalsAndAcceptances) {
  struct Case {
    const char* text;
    const char* want;  // empty: accepted
  };
  const Case cases[] = {
      {"a: &x 1\nb: *x\n", "YAML aliases are not supported in lockfiles"},
      {"a: &x 1\nb: 2\n", ""},
      {"base: {x: 1}\nm:\n  <<: {y: 2}\n", "YAML lockfile contains a non-scalar or merged key"},
      {"'<<': 1\n", "YAML lockfile contains a non-scalar or merged key"},
      {"a: 1\na: 2\n", "YAML lockfile contains duplicate key \"a\""},
      {"{a: 1, a: 2}\n", "YAML lockfile contains duplicate key \"a\""},
      {"a: 1\n'a': 2\n", "YAML lockfile contains duplicate key \"a\""},
      {"x: {a: 1}\ny: {a: 2}\n", ""},
      {"? [a, b]\n: 1\n", "YAML lockfile contains a non-scalar or merged key"},
      {"a: &k x\n*k : 1\n", "YAML lockfile contains a non-scalar or merged key"},
      {"a: 1\na: 2\nb:\n  c: *z\n", "YAML lockfile contains duplicate key \"a\""},
  };
  for (const Case& c : cases) {
    auto doc = ParseDocument(c.text);
    ASSERT_TRUE(doc.ok()) << c.text << doc.error().Message();
    Status st = ValidateUnambiguous(&*doc);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(st.ok()) << c.text;
    } else {
      ASSERT_FALSE(st.ok()) << c.text;
      EXPECT_EQ(st.error().Message(), c.want) << c.text;
    }
  }
  EXPECT_TRUE(ValidateUnambiguous(nullptr).ok());
}

TEST(YamlLookup, FindAndStrictRead) {
  auto doc = ParseDocument("name: x\nlist: [1]\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(FindMapValue(&root(*doc), "name")->Value, "x");
  EXPECT_EQ(FindMapValue(&root(*doc), "Name"), nullptr);
  EXPECT_EQ(FindMapValue(FindMapValue(&*doc, "list"), "1"), nullptr);
  EXPECT_EQ(FindMapValue(nullptr, "x"), nullptr);
  std::string out;
  bool present = true;
  EXPECT_TRUE(ReadScalar(*doc, "missing", &out, &present).ok());
  EXPECT_FALSE(present);
  EXPECT_TRUE(ReadScalar(*doc, "name", &out, &present).ok());
  EXPECT_EQ(out, "x");
  EXPECT_FALSE(ReadScalar(*doc, "list", &out).ok());
}

}  // namespace
}  // namespace zolva::yaml
