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

// Forms the YAML 1.2 test suite marks as errors and libyaml reads: the
// strict read refuses each at its line and column, keeping the documents
// that end before it.
TEST(YamlStrict, RefusesWhatTheStandardRefuses) {
  const std::string shallow = "a continuation line of a flow collection must be indented at least ";
  const std::string glued = "a comment must be separated from what precedes it by white space";
  const std::string directive = "a directive must follow a document closed with \"...\"";
  struct Case {
    const char* name;
    std::string text;
    std::string err;
    size_t kept = 0;
  } cases[] = {
      {"flow sequence back at the key's column", "---\nflow: [a,\nb,\nc]\n",
       "yaml: line 3, column 1: " + shallow + "1 space(s), past the block it stands in"},
      {"closing bracket at the key's column", "key: [\n  a\n]\n",
       "yaml: line 3, column 1: " + shallow + "1 space(s), past the block it stands in"},
      {"flow mapping at its key's column", "a:\n  b: {x: 1,\n  y: 2}\n",
       "yaml: line 3, column 3: " + shallow + "3 space(s), past the block it stands in"},
      {"flow in a sequence entry", "- [a,\nb]\n",
       "yaml: line 2, column 1: " + shallow + "1 space(s), past the block it stands in"},
      {"a tab is no indentation", "key: [a,\n\tb]\n",
       "yaml: line 2, column 2: " + shallow + "1 space(s), past the block it stands in"},
      {"plain scalar inside a flow collection", "key: [a\nb]\n",
       "yaml: line 2, column 1: " + shallow + "1 space(s), past the block it stands in"},
      {"quoted scalar back at the key's column", "---\nquoted: \"a\nb\nc\"\n",
       "yaml: line 3, column 1: a continuation line of a quoted scalar must be indented at least 1 space(s), past "
       "the block it stands in"},
      {"comment glued to a flow sequence", "---\n[ a, b, c, ]#invalid\n", "yaml: line 2, column 13: " + glued},
      {"comment glued to a comma", "---\n[ a, b, c,#invalid\n]\n", "yaml: line 2, column 11: " + glued},
      {"comment glued to a quoted scalar", "key: \"value\"# invalid comment\n", "yaml: line 1, column 13: " + glued},
      {"comment glued to a block scalar header", "block: >#comment\n  scalar\n", "yaml: line 1, column 9: " + glued},
      {"directive after a document without its end", "---\nkey: value\n%YAML 1.2\n---\n",
       "yaml: line 3, column 1: " + directive, 1},
      {"tag directive after a bare document", "!foo \"bar\"\n%TAG ! tag:example.com,2000:app/\n---\n!foo \"bar\"\n",
       "yaml: line 2, column 1: " + directive, 1},
      {"a glued comment before libyaml's own error", "[a]#x\nb: 1\n", "yaml: line 1, column 4: " + glued},
      {"a later document keeps the ones before", "a: 1\n---\nb: [x,\ny]\n",
       "yaml: line 4, column 1: " + shallow + "1 space(s), past the block it stands in", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRead read = ReadDocuments(c.text, Conformance::kStrict);
    ASSERT_TRUE(read.Err);
    EXPECT_EQ(read.Err.Message(), c.err);
    EXPECT_EQ(read.Documents.size(), c.kept);
  }
}

TEST(YamlStrict, AcceptsWhatTheStandardAllows) {
  const char* cases[] = {
      "key: [a,\n b]\n",
      "key: [\n  a,\n ]\n",
      "[a,\nb]\n",
      "---\n[\na,\nb\n]\n",
      "- a: [1,\n    2]\n",
      "a:\n  - [1,\n    2]\n",
      "a:\n- [1,\n  2]\n",
      "key: &anchor [1,\n 2]\n",
      "? [a,\n  b]\n: v\n",
      "a: [1, # a comment after a blank\n  2]\n",
      "key: [a,\r\n b]\r\n",
      "a: 'x # no comment'\n",
      "url: https://example.com/#frag # trailing\n",
      "a: b#c\n",
      "a: |  # a comment\n  text\n",
      "a: >-\n  text\n",
      "a: \"one\n\n  two\"\n",
      "a: 'it''s\n  fine'\n",
      "%YAML 1.2\n---\na: 1\n...\n%YAML 1.2\n---\nb: 2\n",
      "# a comment first\n%YAML 1.2\n---\na\n",
      "\xEF\xBB\xBF# after a byte order mark\na: 1\n",
      "a: 1 #c\n#c\n  #c\n",
      "key: [a,\n# a comment at the margin\n  b]\n",
  };
  for (const char* text : cases) {
    StreamRead strict = ReadDocuments(text, Conformance::kStrict);
    EXPECT_FALSE(strict.Err) << text << ": " << strict.Err.Message();
    EXPECT_EQ(strict.Documents.size(), ReadDocuments(text).Documents.size()) << text;
  }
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
