// The configuration file's YAML: values read as YAML 1.2 reads them, every
// text written reads back as itself in valid UTF-8, to the program and to
// the readers users have, a text the user quoted stays quoted, and a file
// the reader refuses is named with the line and column of the problem.
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/gorune.h"
#include "frame/config_store.h"
#include "support/run_program.h"
#include "support/yaml_peers.h"

namespace zolva::config::internal {
namespace {

// `fan` aliases of the level below on each of `levels` levels: fan^levels
// values once expanded.
std::string aliasBomb(int levels, int fan = 9) {
  std::string out = "a0: &a0 [x";
  for (int k = 1; k < fan; ++k) out += ", x";
  out += "]\n";
  for (int i = 1; i <= levels; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    out += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < fan; ++k) out += (k ? ", " : "") + prev;
    out += "]\n";
  }
  return out;
}

YNode textNode(std::string s) {
  YNode n;
  n.kind = YNode::String;
  n.scalar = std::move(s);
  return n;
}

YNode oneKey(const std::string& key, YNode value) {
  YNode section;
  section.kind = YNode::Map;
  section.map.emplace_back(key, std::move(value));
  YNode root;
  root.kind = YNode::Map;
  root.map.emplace_back("default", std::move(section));
  return root;
}

TEST(ConfigYaml, ScalarsReadAsYaml12ReadsThem) {
  struct Case {
    std::string text;
    YNode::Kind kind;
    std::string value;
  } cases[] = {
      {R"("a\Nb\_c")", YNode::String, "a\xC2\x85" "b\xC2\xA0" "c"},
      {R"("\ud83d\ude00")", YNode::String, "\xF0\x9F\x98\x80"},
      {R"("\x41\u00e9\U0001F600")", YNode::String, "A\xC3\xA9\xF0\x9F\x98\x80"},
      {"yes", YNode::String, "yes"},
      {"off", YNode::String, "off"},
      {"1_000", YNode::String, "1_000"},
      {"0b101", YNode::String, "0b101"},
      {"0o17", YNode::Int, "0o17"},
      {"0x1F", YNode::Int, "0x1F"},
      {"-12", YNode::Int, "-12"},
      {"1.5e3", YNode::Float, "1.5e3"},
      {".inf", YNode::Float, ".inf"},
      {"True", YNode::Bool, ""},
      {"~", YNode::Null, ""},
      {"'10'", YNode::String, "10"},
      {"!!str 10", YNode::String, "10"},
      {"|\n    two\n    lines\n", YNode::String, "two\nlines\n"},
      {"&g mine", YNode::String, "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<YNode> doc = ParseYaml("default:\n  group: " + c.text + "\n", "c.yaml");
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    const YNode* group = doc->Find("default")->Find("group");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->kind, c.kind);
    if (c.kind == YNode::Bool) {
      EXPECT_TRUE(group->boolean);
    } else if (c.kind != YNode::Null) {
      EXPECT_EQ(group->scalar, c.value);
    }
  }
  Result<YNode> aliased = ParseYaml("a: &x {b: 1}\nc: *x\n", "c.yaml");
  ASSERT_TRUE(aliased.ok()) << aliased.error().Message();
  ASSERT_NE(aliased->Find("c"), nullptr);
  EXPECT_EQ(aliased->Find("c")->Find("b")->scalar, "1");
  for (const char* empty : {"", "# nothing\n", "~\n", "---\n"}) {
    Result<YNode> doc = ParseYaml(empty, "c.yaml");
    ASSERT_TRUE(doc.ok()) << empty;
    EXPECT_EQ(doc->kind, YNode::Map);
    EXPECT_TRUE(doc->map.empty());
  }
}

// Every shape of text a value can take is written so that the reader gives
// it back, in valid UTF-8, whatever the record's order or a sorted one.
TEST(ConfigYaml, EveryTextWrittenReadsBackAsItself) {
  const std::vector<std::string> shapes = {
      "",          "plain",        "two words",      " leading",       "trailing ",    "true",
      "False",     "yes",          "off",            "null",           "~",            "10",
      "1_000",     "0o17",         "1.5",            ".nan",           "1:30",         "- dash",
      "? what",    ": colon",      "a: b",           "a #b",           "#hash",        "[flow]",
      "{map}",     "&anchor",      "*alias",         "!tag",           "|bar",         ">fold",
      "'single'",  "\"double\"",   "%percent",       "@at",            "`tick",        "---",
      "...",       "it's",         "back\\slash",    "tab\there",      "line\nbreak",  "cr\rlf\r\n",
      "bell\a",    std::string("nul\0byte", 8),    "del\x7f",        "\xC2\x85nel",    "nb\xC2\xA0sp", "\xC2\x80" "c1",
      "ls\xE2\x80\xA8", "ps\xE2\x80\xA9", "\xEF\xBB\xBF" "bom", "\xEF\xBF\xBE", "caf\xC3\xA9",
      "\xF0\x9F\x98\x80", "https://api.example/v1?a=b#c", "#ff0000", "24h0m0s", std::string(2000, 'x'),
  };
  for (const std::string& shape : shapes) {
    SCOPED_TRACE(shape);
    for (bool sorted : {false, true}) {
      Result<std::string> text = EmitYaml(oneKey("group", textNode(shape)), sorted);
      ASSERT_TRUE(text.ok()) << text.error().Message();
      EXPECT_TRUE(gorune::ValidString(*text)) << *text;
      Result<YNode> back = ParseYaml(*text, "c.yaml");
      ASSERT_TRUE(back.ok()) << *text << back.error().Message();
      const YNode* group = back->Find("default")->Find("group");
      ASSERT_NE(group, nullptr) << *text;
      EXPECT_EQ(group->kind, YNode::String) << *text;
      EXPECT_EQ(group->scalar, shape) << *text;
    }
  }
  // Keys from the file take the same care.
  Result<std::string> key = EmitYaml(oneKey("odd: key\xC2\x85", textNode("v")), true);
  ASSERT_TRUE(key.ok());
  Result<YNode> back = ParseYaml(*key, "c.yaml");
  ASSERT_TRUE(back.ok()) << *key;
  EXPECT_NE(back->Find("default")->Find("odd: key\xC2\x85"), nullptr) << *key;
}

// Texts of every family a value takes: words and numbers of any YAML
// reader, dates, indicators, blanks, controls and other scripts, built
// from seeded random pieces, the same every run.
std::vector<std::string> generatedTexts(size_t count) {
  const std::vector<std::string> words = {
      "y", "Y", "n", "N", "yes", "Yes", "YES", "yEs", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF",
      "true", "True", "TRUE", "false", "FALSE", "null", "Null", "NULL", "~", "=", "<<", ".inf", ".Inf", "-.INF",
      "+.inf", ".nan", ".NaN", ".NAN", "nan", "inf", "0x1F", "0X1F", "0o17", "0O17", "0b101", "0B101", "0777",
      "1_000", "1__0", "1:20", "-1:20:30.5", "1e3", "1.5E+3", "6.02e-23", ".5", "5.", "+1", "-0", "10", "3.10",
      "1.2.3", "2024-01-01", "2024-1-1", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5",
      "2001-12-15T02:59:43.1Z", "24h0m0s", "v1.2", "mine", "https://h.example/p?q=1#f", "#ff0000", "a: b",
      "a #b", "- x", "? q", "[f]", "{m}", "&a", "*a", "!t", "|b", ">f", "'s'", "\"d\"", "%p", "@a", "`t", "---",
      "...", "it's", "b\\s", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80", "\xD9\x85\xD8\xB1",
      "nb\xC2\xA0sp", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\x85", "\xEF\xBB\xBF", "\xC2\x80", "\x7f", "\t", "\n", "\r",
      "\x1b", "\x07", " ", "  ", ":", ",", "0", "00", "1", "-", "+", ".", "_", "x", "e", "E",
  };
  std::mt19937 random(173);
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (size_t i = 0; out.size() < count; ++i) {
    // Each word alone first, then one to three of them joined, bare or with
    // a blank, a colon, a dot or a dash between; each text once.
    std::string text = i < words.size() ? words[i] : words[random() % words.size()];
    static const char* joins[] = {"", " ", ":", ".", "-", "_", "  "};
    if (i >= words.size())
      for (size_t k = 1 + random() % 2; k > 0; --k) text += joins[random() % 7] + words[random() % words.size()];
    if (seen.insert(text).second) out.push_back(std::move(text));
  }
  return out;
}

// Every value a writer saves (thousands, of every family) reads back as
// the text it was: by the program and by ruamel and PyYAML, none refusing
// the file or reading a value as a date, a number, a boolean or null.
TEST(ConfigYaml, EveryGeneratedTextReadsBackAsItselfToEveryReader) {
  const std::vector<std::string> texts = generatedTexts(5200);
  YNode values;
  values.kind = YNode::Map;
  for (size_t i = 0; i < texts.size(); ++i) values.map.emplace_back(fmt::format("v{:04}", i), textNode(texts[i]));
  YNode keys;
  keys.kind = YNode::Map;
  for (size_t i = 0; i < texts.size(); ++i) keys.map.emplace_back(texts[i], textNode(fmt::format("k{:04}", i)));
  std::string dir = zolva::testing::MakeTempDir("zolva-config-yaml");
  std::vector<std::string> files;
  for (const YNode* tree : {&values, &keys}) {
    Result<std::string> text = EmitYaml(*tree, false);
    ASSERT_TRUE(text.ok()) << text.error().Message();
    Result<YNode> back = ParseYaml(*text, "c.yaml");
    ASSERT_TRUE(back.ok()) << back.error().Message();
    ASSERT_EQ(back->map.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(back->map[i].first, tree->map[i].first);
      EXPECT_EQ(back->map[i].second.scalar, tree->map[i].second.scalar);
    }
    files.push_back(dir + "/" + std::to_string(files.size()) + ".yaml");
    std::ofstream(files.back()) << *text;
  }
  for (const zolva::testing::PeerRead& peer : zolva::testing::ReadWithPeers(files, dir)) {
    SCOPED_TRACE(peer.reader);
    ASSERT_EQ(peer.documents.size(), 2u);
    size_t same = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      const nlohmann::json& byValue = peer.documents[0];
      const nlohmann::json& byKey = peer.documents[1];
      bool value = byValue.is_object() && byValue.value(fmt::format("v{:04}", i), nlohmann::json()) == texts[i];
      bool key = byKey.is_object() && byKey.value(texts[i], nlohmann::json()) == fmt::format("k{:04}", i);
      EXPECT_TRUE(value) << texts[i] << ": " << byValue.value(fmt::format("v{:04}", i), nlohmann::json()).dump();
      EXPECT_TRUE(key) << texts[i] << " as a key";
      same += value && key;
    }
    EXPECT_EQ(same, texts.size());
  }
  std::filesystem::remove_all(dir);
}

// A text the file quoted is written quoted again, in its own quotes, though
// it would read back the same plain; a plain one stays plain where every
// reader reads it as that text, and is quoted where one reads another type.
TEST(ConfigYaml, ATextTheUserQuotedStaysQuoted) {
  const std::string given =
      "date: \"2024-01-01\"\n"
      "name: 'mine'\n"
      "word: \"plain\"\n"
      "it: 'it''s'\n"
      "block: |-\n    text\n"
      "bare: mine\n"
      "when: 2024-01-01\n"
      "port: 8080\n";
  Result<YNode> tree = ParseYaml(given, "c.yaml");
  ASSERT_TRUE(tree.ok()) << tree.error().Message();
  Result<std::string> text = EmitYaml(*tree, false);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text,
            "date: \"2024-01-01\"\n"
            "name: 'mine'\n"
            "word: \"plain\"\n"
            "it: 'it''s'\n"
            "block: \"text\"\n"
            "bare: mine\n"
            "when: \"2024-01-01\"\n"
            "port: 8080\n");
  Result<YNode> again = ParseYaml(*text, "c.yaml");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(EmitYaml(*again, false).value_or(""), *text) << "writing again changes no byte";
}

TEST(ConfigYaml, WhatNoYamlTextHoldsIsRefusedByItsKey) {
  Result<std::string> bytes = EmitYaml(oneKey("group", textNode("a\xFF" "b")), false);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().Message(), "cannot write \"default.group\": the value is not UTF-8 text, which a YAML file holds");
  Result<std::string> longKey = EmitYaml(oneKey(std::string(1025, 'k'), textNode("v")), true);
  ASSERT_FALSE(longKey.ok());
  EXPECT_NE(longKey.error().Message().find("longer than the 1024 characters YAML reads in a key"), std::string::npos);
}

// A trailing "---" or "..." (an editor's template, a file put together
// from parts) and empty documents after the first read as the first alone.
TEST(ConfigYaml, TheFirstDocumentIsTheConfigurationAndEmptyOnesAfterItAreNothing) {
  for (const char* text : {"default:\n  group: x\n---\n", "default:\n  group: x\n...\n",
                           "default:\n  group: x\n---\n# nothing\n---\n~\n...\n", "---\ndefault:\n  group: x\n---\n"}) {
    SCOPED_TRACE(text);
    Result<YNode> got = ParseYaml(text, "c.yaml");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_EQ(got->map.size(), 1u);
    EXPECT_EQ(got->map[0].second.Find("group")->scalar, "x");
  }
  Result<YNode> empty = ParseYaml("---\n...\n", "c.yaml");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->kind, YNode::Map);
  EXPECT_TRUE(empty->map.empty());
}

// A merge key is applied as PyYAML and Go's readers apply it: the named
// mapping's entries, or each listed mapping's, where no key of that name
// stands; the mapping's own keys win, and the first mapping of a list wins
// over later ones. Only an unquoted or tagged "<<" merges.
TEST(ConfigYaml, MergeKeysAreAppliedAsTheOtherReadersApplyThem) {
  const char* text =
      "common: &c {api: https://merged.example, issuer: https://issuer.example}\n"
      "more: &m {api: https://later.example, console: https://console.example}\n"
      "platform:\n  <<: [*c, *m]\n  issuer: https://own.example\n"
      "default: {<<: {group: g}}\n"
      "output: {\"<<\": {silent: true}}\n"
      "develop: {!!merge \"<<\": {vertex: {region: r}}}\n";
  Result<YNode> doc = ParseYaml(text, "c.yaml");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  const YNode* platform = doc->Find("platform");
  ASSERT_NE(platform, nullptr);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const YEntry& e : platform->map) entries.emplace_back(e.first, e.second.scalar);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"issuer", "https://own.example"}, {"api", "https://merged.example"}, {"console", "https://console.example"}};
  EXPECT_EQ(entries, want);
  EXPECT_EQ(doc->Find("default")->Find("group")->scalar, "g");
  EXPECT_NE(doc->Find("output")->Find("<<"), nullptr) << "a quoted key is a text";
  EXPECT_NE(doc->Find("develop")->Find("vertex"), nullptr) << "the tag makes it a merge key";
}

TEST(ConfigYaml, RefusalsNameTheFileAndTheLine) {
  struct Case {
    std::string label, text, error;
  } cases[] = {
      {"an unclosed flow", "default:\n  group: x\nplatform: [\n", "zolva/config.yaml: line 4, column 1: "},
      {"a bad indentation", "default:\n  group: x\n bad: y\n", "zolva/config.yaml: line 3, column "},
      {"not a mapping", "- a\n- b\n", "zolva/config.yaml: line 1, column 1: the configuration is not a mapping of "
                                      "keys to values"},
      {"a collection as a key", "? [a]\n: b\n", "zolva/config.yaml: line 1, column 3: a key must be a single value, "
                                                "not a collection"},
      {"invalid UTF-8", "default:\n  group: \xFF\n", "zolva/config.yaml: line 2, column 10: invalid UTF-8 text"},
      {"an alias bomb", aliasBomb(11), "zolva/config.yaml: line "},
      {"aliases past the configuration's bound", aliasBomb(4, 10),
       "zolva/config.yaml: line 5, column 45: the document stands for more than 100000 values"},
      {"an alias inside its node", "a: &a [*a]\n", "zolva/config.yaml: line 1, column "},
      {"a merge tag on another key", "a: {!!merge x: {y: 1}}\n",
       "zolva/config.yaml: line 1, column 5: the merge tag !!merge stands on a key other than <<"},
      {"two merge keys", "a: &a {x: 1}\nb: {<<: *a, <<: *a}\n",
       "zolva/config.yaml: line 2, column 13: a mapping holds more than one merge key <<"},
      {"a merge of a text", "a: &a x\nb:\n  <<: *a\n",
       "zolva/config.yaml: line 3, column 7: the merge key << must name a mapping or a list of mappings"},
      {"a merge of a list holding a text", "a: &a {x: 1}\nb:\n  <<: [*a, y]\n",
       "zolva/config.yaml: line 3, column 7: the merge key << must name a mapping or a list of mappings"},
      {"a second document", "default:\n  group: x\n---\nplatform:\n  api: https://other.example\n",
       "zolva/config.yaml: line 4, column 1: a second document; the configuration is the file's one document"},
      {"content after empty ones", "default:\n  group: x\n---\n...\n--- text\n",
       "zolva/config.yaml: line 5, column 5: a second document; the configuration is the file's one document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<YNode> got = ParseYaml(c.text, "zolva/config.yaml");
    ASSERT_FALSE(got.ok());
    if (c.error.back() == ' ') {
      EXPECT_EQ(got.error().Message().rfind(c.error, 0), 0u) << got.error().Message();
    } else {
      EXPECT_EQ(got.error().Message(), c.error);
    }
    EXPECT_EQ(got.error().Message().find(".yaml: yaml: "), std::string::npos) << "no library's prefix";
  }
  EXPECT_TRUE(ParseYaml(aliasBomb(4), "c.yaml").ok());
}

}  // namespace
}  // namespace zolva::config::internal
