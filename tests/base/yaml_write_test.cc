// Writing a node tree back: styles and quoting kept, aliases written out
// when asked, the byte bound that stops an expanding alias, and every text
// read back the same, by the program and by the readers users have.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/yaml.h"
#include "base/yaml_write.h"
#include "support/run_program.h"
#include "support/yaml_peers.h"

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

Node scalarNode(std::string text, Style style) {
  Node n;
  n.Kind = NodeKind::kScalar;
  n.Tag = "!!str";
  n.Style = style;
  n.Value = std::move(text);
  return n;
}

// A text holding a character that readers read apart (the line and
// paragraph separators and NEL, which YAML 1.1 readers take for line breaks
// and YAML 1.2 readers do not; a byte order mark; controls; noncharacters),
// in a value or a key of any style, reads back as itself: by the program's
// reader and by ruamel and PyYAML.
TEST(YAMLWrite, EveryTextReadsBackAsItselfInEveryStyle) {
  const std::vector<std::string> texts = {
      "echo \"x\xE2\x80\xA8y\"", "a\xE2\x80\xA9" "b", "n\xC2\x85l", "\xE2\x80\xA8", "lead\xE2\x80\xA9",
      "two\nlines\xE2\x80\xA8" "and\xC2\x85more\n", "\xEF\xBB\xBF" "bom", "mid\xEF\xBB\xBF" "bom", "tab\there",
      "cr\rhere", "c0\x01", "esc\x1b[31m", "del\x7f", "c1\xC2\x80", "nb\xC2\xA0sp", "nonchar\xEF\xB7\x90",
      "last\xEF\xBF\xBF", "plane\xF0\x9F\xBF\xBE", "emoji \xF0\x9F\x98\x80", "caf\xC3\xA9", "line\nbreak\n",
      std::string("nul\0byte", 8), "plain words",
  };
  const Style styles[] = {Style::kAny,      Style::kPlain,   Style::kSingleQuoted,
                          Style::kDoubleQuoted, Style::kLiteral, Style::kFolded};
  std::string dir = testing::MakeTempDir("zolva-yaml-write");
  std::vector<std::string> files;
  std::vector<std::string> wanted;
  for (const std::string& text : texts) {
    for (Style style : styles) {
      SCOPED_TRACE(::testing::Message() << text << " in style " << static_cast<int>(style));
      Node root;
      root.Kind = NodeKind::kMapping;
      root.Style = Style::kBlock;
      root.Content = {scalarNode("run", Style::kAny), scalarNode(text, style), scalarNode(text, style),
                      scalarNode("key", Style::kAny)};
      auto out = Write(root);
      ASSERT_TRUE(out.ok()) << out.error().Message();
      auto back = ParseDocument(*out);
      ASSERT_TRUE(back.ok()) << *out << back.error().Message();
      const Node* run = FindMapValue(&*back, "run");
      ASSERT_NE(run, nullptr) << *out;
      EXPECT_EQ(run->Value, text) << *out;
      ASSERT_EQ(back->Content[0].Content.size(), 4u) << *out;
      EXPECT_EQ(back->Content[0].Content[2].Value, text) << *out;
      files.push_back(dir + "/" + std::to_string(files.size()) + ".yaml");
      std::ofstream(files.back()) << *out;
      wanted.push_back(text);
    }
  }
  for (const testing::PeerRead& peer : testing::ReadWithPeers(files, dir)) {
    SCOPED_TRACE(peer.reader);
    ASSERT_EQ(peer.documents.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      const nlohmann::json& doc = peer.documents[i];
      EXPECT_TRUE(doc.is_object() && doc.value("run", nlohmann::json()) == wanted[i] && doc.contains(wanted[i]))
          << files[i] << ": " << doc.dump();
    }
  }
  std::filesystem::remove_all(dir);

  // No YAML text holds a byte that is not UTF-8: refused, not changed.
  Node bad = scalarNode("caf\xE9", Style::kAny);
  auto refused = Write(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "yaml: a text that is not UTF-8 cannot be written");
}

// A null written where libyaml would quote an empty plain scalar (in a
// flow collection, as a key) is spelled out, so it reads back as a null
// rather than an empty text.
TEST(YAMLWrite, ANullInAFlowOrAKeyStaysNull) {
  auto doc = ParseDocument("a: {x}\nb: {? : y}\n? \n: z\nc:\n");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  auto out = Write(*doc);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "a: {x: null}\nb: {null: y}\nnull: z\nc:\n");
  auto back = ParseDocument(*out);
  ASSERT_TRUE(back.ok()) << *out;
  for (const Node* n : {&back->Content[0].Content[1].Content[1], &back->Content[0].Content[3].Content[0],
                        &back->Content[0].Content[4], &back->Content[0].Content[7]})
    EXPECT_EQ(n->Tag, "!!null") << *out;
}

// Whether two trees hold the same kinds, tags and texts (a null's text
// aside: "~", "null" and "" are one value), child by child.
bool sameContent(const Node& a, const Node& b) {
  if (a.Kind != b.Kind || a.Tag != b.Tag || a.Content.size() != b.Content.size()) return false;
  if (a.Tag != "!!null" && a.Value != b.Value) return false;
  for (size_t i = 0; i < a.Content.size(); ++i)
    if (!sameContent(a.Content[i], b.Content[i])) return false;
  return true;
}

// Every tree the reader builds is written so that it reads back as that
// tree. libfyaml reads a key written after a '?' inside another such key
// as the outer key's end, so a mapping there that holds one (a collection,
// a text with a line break, a key past libyaml's 128 bytes for a key
// without '?') is written in flow. A root block scalar of line breaks
// alone, which libfyaml refuses behind libyaml's "...", is written
// double-quoted; elsewhere it stays a block scalar.
TEST(YAMLWrite, EveryTreeReadReadsBackAsItself) {
  const std::string longKey(129, 'k');
  struct Case {
    std::string text, written;
  } cases[] = {
      {"? ? ? a\n", "? {? {a: null} : null}\n:\n"},
      {"? ? - x\n", "? {? [x] : null}\n:\n"},
      {"? ? \"a\\Lb\"\n", "? {? \"a\\Lb\" : null}\n:\n"},
      {"? ? " + longKey + "\n", "? {? " + longKey + " : null}\n:\n"},
      {"- ? - ? [x]\n      : y\n", "- ? - {? [x] : y}\n  :\n"},
      {"? ? a\n  : b\n: c\n", "? a: b\n:\nnull: c\n"},
      {"|+\n\n", "\"\\n\"\n"},
      {">+\r\n\r\n\r", "\"\\n\\n\"\n"},
      {"- |+\n\n", "- |2+\n\n...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = ParseDocument(c.text);
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    auto out = Write(*doc);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_EQ(*out, c.written);
    auto back = ParseDocument(*out);
    ASSERT_TRUE(back.ok()) << *out << back.error().Message();
    EXPECT_TRUE(sameContent(doc->Content.at(0), back->Content.at(0))) << *out;
  }

  // A tag's escape may stand for a NUL, which libyaml's emitter, taking
  // the tag as a C string, would cut off there: refused, not shortened.
  auto nul = ParseDocument("a: !x%00 [1]\n");
  ASSERT_TRUE(nul.ok()) << nul.error().Message();
  auto refused = Write(*nul);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "yaml: the tag \"!x\\x00\" cannot be written: it holds a NUL byte");

  // Nor one holding a character that ends a tag, which libyaml would write
  // as it stands: from an escape, or from libfyaml's reading of a second
  // '!' in a flow collection.
  for (const char* text : {"a: !x%5D [1]\n", "- !x%2C b\n", "[!!str!!mrg]]", "[!!a!b,]"}) {
    SCOPED_TRACE(text);
    auto tagged = ParseDocument(text);
    ASSERT_TRUE(tagged.ok()) << tagged.error().Message();
    auto written = Write(*tagged);
    ASSERT_FALSE(written.ok()) << *written;
    EXPECT_NE(written.error().Message().find("which ends a tag"), std::string::npos) << written.error().Message();
  }
}

// Plain only where every reader reads the text as that string: the words
// of YAML 1.1 in any case, numbers, timestamps and the value and merge keys
// of any reader are not; a text that starts with a letter, or holds a
// character no typed scalar holds, is.
TEST(YAMLWrite, PlainOnlyWhereEveryReaderReadsAString) {
  for (const char* text : {"plain", "24h0m0s", "v1.2.3", "https://h.example/p", "1/2", "50%", "$HOME", "caf\xC3\xA9",
                           "\xC3\xA9t\xC3\xA9", "nan", "inf", "x1F", "e5", "a-b-c", "2024-01-01-rc", "(1)", "1.2.3g", "10x", "30d", "5f2c1e3a-9b", "0x1G", "1.nan",
                           "+inf"})
    EXPECT_TRUE(PlainToEveryReader(text)) << text;
  for (const char* text : {"", "=", "<<", "~", "2024-01-01", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5",
                           "0X1F", "0x1f", "-0xdead_beef", "0O17", "0o17", "0B101", "0b101", "0b", "0777", "1_000", "1:20", "190:20:30.15",
                           ".inf", ".Inf", "+.INF", "-.inf", ".nan", ".NaN", "+.NAN", "1e3", "1E-3", "1.5E+3", ".5", "1.", "+1", "10",
                           "y", "Y", "n", "N", "yes", "Yes", "YES", "yEs", "no", "NO", "on", "ON", "oN", "off", "OFF",
                           "true", "TRUE", "tRuE", "false", "null", "NULL", "nUlL", "1.2.3", "- x", "a: b"})
    EXPECT_FALSE(PlainToEveryReader(text)) << text;
  for (const char* text : {"a: b", "#c", "it's", "[x]"}) EXPECT_FALSE(AnotherTypeToSomeReader(text)) << text;
}

}  // namespace
}  // namespace zolva::yaml
