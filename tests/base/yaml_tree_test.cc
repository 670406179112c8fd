// A mapping read as data: merge keys applied as YAML 1.1's merge key type
// applies them (checked against PyYAML and ruamel, which users read these
// files with), the refusals placed, and the nodes each merged entry came
// through.
#include "base/yaml_tree.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/yaml_decode.h"
#include "support/run_program.h"
#include "support/yaml_peers.h"

namespace zolva::yaml {
namespace {

// The node as JSON, every mapping through Entries and every scalar as its
// text (the cases hold texts only, as the peers' JSON does).
nlohmann::json asData(const Node& node) {
  const Node* n = Followed(&node);
  if (n == nullptr) return "<no anchor>";
  if (n->Kind == NodeKind::kDocument) return n->Content.empty() ? nlohmann::json() : asData(n->Content[0]);
  if (n->IsScalar()) return n->Value;
  nlohmann::json out = n->IsMapping() ? nlohmann::json::object() : nlohmann::json::array();
  if (n->IsSequence()) {
    for (const Node& item : n->Content) out.push_back(asData(item));
    return out;
  }
  Result<std::vector<Entry>> entries = Entries(*n);
  if (!entries.ok()) return "<refused: " + entries.error().Message() + ">";
  for (const Entry& e : *entries) out[e.Key->Value] = asData(*e.Value);
  return out;
}

TEST(YamlMerge, EntriesReadAsTheOtherReadersReadThem) {
  const std::vector<std::string> cases = {
      "a: &a {x: one, y: two}\nb:\n  <<: *a\n  y: three\n",
      "a: &a {x: a}\nb: &b {x: b, y: b}\nc:\n  <<: [*a, *b]\n  z: c\n",
      "a: &a {x: a, y: a}\nb: &b {<<: *a, y: b}\nc: {<<: *b}\n",
      "a: {<<: {x: inline}, y: own}\n",
      "a: &a {x: one}\nlist:\n  - <<: *a\n    y: two\n  - {<<: *a, x: mine}\n",
      "a: &a {x: one}\nb: {\"<<\": a quoted key, c: d}\nc: {'<<': also}\n",
      "a: &a {x: one}\nb: {!!merge <<: *a}\n",
      "a: &a {x: one}\nl: &l [*a, {y: two}]\nb: {<<: *l}\n",
      "a: &a {x: a}\nb: &b {<<: *a, y: b}\nc: &c {<<: [*a, *a], x: c, y: c}\nd: {<<: [*b, *c], z: d}\n",
  };
  std::string dir = testing::MakeTempDir("zolva-yaml-merge");
  std::vector<std::string> files;
  std::vector<nlohmann::json> ours;
  for (const std::string& text : cases) {
    Result<Node> doc = ParseDocument(text);
    ASSERT_TRUE(doc.ok()) << text << doc.error().Message();
    ours.push_back(asData(*doc));
    files.push_back(dir + "/" + std::to_string(files.size()) + ".yaml");
    std::ofstream(files.back()) << text;
  }
  EXPECT_EQ(ours[0]["b"], (nlohmann::json{{"x", "one"}, {"y", "three"}}));
  EXPECT_EQ(ours[1]["c"], (nlohmann::json{{"x", "a"}, {"y", "b"}, {"z", "c"}}));
  for (const testing::PeerRead& peer : testing::ReadWithPeers(files, dir)) {
    SCOPED_TRACE(peer.reader);
    ASSERT_EQ(peer.documents.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ours[i], peer.documents[i]) << cases[i];
  }
  std::filesystem::remove_all(dir);
}

TEST(YamlMerge, WhatTheReadersTakeApartIsRefusedWhereItStands) {
  const std::pair<std::string, std::string> cases[] = {
      {"a: &a x\nb:\n  <<: *a\n", "yaml: line 3, column 7: the merge key << must name a mapping or a list of mappings"},
      {"a: &a {x: 1}\nb:\n  <<: [*a, y]\n",
       "yaml: line 3, column 7: the merge key << must name a mapping or a list of mappings"},
      {"b:\n  <<:\n", "yaml: line 2, column 6: the merge key << must name a mapping or a list of mappings"},
      {"a: &a {x: 1}\nb: {<<: *a, <<: *a}\n", "yaml: line 2, column 13: a mapping holds more than one merge key <<"},
      {"b: {!!merge x: {y: 1}}\n", "yaml: line 1, column 5: the merge tag !!merge stands on a key other than <<"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Result<Node> doc = ParseDocument(text);
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    const Node* b = FindMapValue(&*doc, "b");
    ASSERT_NE(b, nullptr);
    Result<std::vector<Entry>> entries = Entries(*b);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error().Message(), want);
    Result<std::optional<Entry>> found = Lookup(*b, "x");
    ASSERT_FALSE(found.ok()) << "a lookup that comes to the merge key refuses it too";
    EXPECT_EQ(found.error().Message(), want);
    EXPECT_EQ(FindMapValue(b, "x"), nullptr);
  }
  // The readers refuse the whole mapping: a key of its own is no way round.
  Result<Node> doc = ParseDocument("a: &a x\nb: {<<: *a, y: 1}\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(Lookup(*FindMapValue(&*doc, "b"), "y").ok());
}

// A merged entry names the merge keys, the values they name and the list
// items on its way, so a reader can show every line that gave it.
TEST(YamlMerge, AMergedEntryKnowsItsWay) {
  Result<Node> doc = ParseDocument(
      "a: &a\n  x: one\nb: &b\n  <<: *a\n  y: two\nc:\n  <<:\n    - *b\n  z: three\n");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  const Node* c = FindMapValue(&*doc, "c");
  ASSERT_NE(c, nullptr);
  auto lines = [](const Entry& e) {
    std::vector<int> out;
    for (const Node* n : e.Way()) out.push_back(n->Start.Line);
    out.push_back(e.Key->Start.Line);
    return out;
  };
  Result<std::optional<Entry>> z = Lookup(*c, "z"), y = Lookup(*c, "y"), x = Lookup(*c, "x");
  ASSERT_TRUE(z.ok() && y.ok() && x.ok());
  ASSERT_TRUE(z->has_value() && y->has_value() && x->has_value());
  EXPECT_EQ(lines(**z), (std::vector<int>{9}));
  EXPECT_EQ(lines(**y), (std::vector<int>{7, 8, 8, 5}));
  EXPECT_EQ(lines(**x), (std::vector<int>{7, 8, 8, 4, 4, 2}));
  EXPECT_EQ((*x)->Value->Value, "one");
  Result<std::optional<Entry>> none = Lookup(*c, "w");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  std::string read;
  ASSERT_TRUE(ReadScalar(*c, "x", &read).ok());
  EXPECT_EQ(read, "one");
}

// A chain of `merges` mappings, each holding its key "k<level>" (on line
// level + 1) and merging the next one, built as a tree: a text nesting that
// deep passes the read's own depth bound first.
Node mergeChain(int merges) {
  auto scalar = [](std::string value, std::string tag, int line) {
    Node n;
    n.Value = std::move(value);
    n.Tag = std::move(tag);
    n.Start.Line = line;
    return n;
  };
  Node inner;
  for (int level = merges; level >= 0; --level) {
    Node m;
    m.Kind = NodeKind::kMapping;
    m.Start.Line = level + 1;
    m.Content.push_back(scalar("k" + std::to_string(level), "!!str", level + 1));
    m.Content.push_back(scalar("v", "!!str", level + 1));
    if (level < merges) {
      m.Content.push_back(scalar("<<", "!!merge", level + 1));
      m.Content.push_back(std::move(inner));
    }
    inner = std::move(m);
  }
  return inner;
}

// Merges nest as deep as the depth bound, every entry naming each merge
// key and mapping on its way; one level more is refused by name.
TEST(YamlMerge, AChainOfMergesAtTheDepthBound) {
  Node top = mergeChain(kMaxDepth);
  std::vector<const Node*> way;  // each merge key and the mapping it names, outermost first
  for (const Node* at = &top; at->Content.size() > 2; at = &at->Content[3]) {
    way.push_back(&at->Content[2]);
    way.push_back(&at->Content[3]);
  }
  Result<std::vector<Entry>> entries = Entries(top);
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  ASSERT_EQ(entries->size(), static_cast<size_t>(kMaxDepth) + 1);
  for (size_t level = 0; level < entries->size(); ++level) {
    const Entry& e = (*entries)[level];
    SCOPED_TRACE(level);
    EXPECT_EQ(e.Key->Value, "k" + std::to_string(level));
    EXPECT_EQ(e.Key->Start.Line, static_cast<int>(level) + 1);
    EXPECT_EQ(e.Way(), std::vector<const Node*>(way.begin(), way.begin() + 2 * level));
  }
  std::string deepest = "k" + std::to_string(kMaxDepth);
  Result<std::optional<Entry>> found = Lookup(top, deepest);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->Key, entries->back().Key);
  EXPECT_EQ((*found)->Way(), way);

  Node over = mergeChain(kMaxDepth + 1);
  std::string refusal = fmt::format("yaml: line {}, column 0: merge keys nest deeper than {} levels", kMaxDepth + 2,
                                    kMaxDepth);
  Result<std::vector<Entry>> refused = Entries(over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), refusal);
  Result<std::optional<Entry>> looked = Lookup(over, "absent");
  ASSERT_FALSE(looked.ok());
  EXPECT_EQ(looked.error().Message(), refusal);
  Result<std::optional<Entry>> own = Lookup(over, "k0");
  ASSERT_TRUE(own.ok() && own->has_value());
  EXPECT_EQ((*own)->Via, nullptr);
}

// A key written twice in a merged mapping reaches the reader twice, as one
// of the mapping's own does: a reader taking the later value reads what
// PyYAML reads, a strict one refuses it as Go's decoder does.
TEST(YamlMerge, AKeyWrittenTwiceInAMergedMappingStaysTwice) {
  const std::string text =
      "a: &a\n  x: one\n  y: a\n  x: two\nb: &b {x: b, z: b}\nc:\n  <<: [*a, *b]\n  y: own\n";
  Result<Node> doc = ParseDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  const Node* c = FindMapValue(&*doc, "c");
  ASSERT_NE(c, nullptr);
  Result<std::vector<Entry>> entries = Entries(*c);
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  std::vector<std::string> got;
  for (const Entry& e : *entries) got.push_back(e.Key->Value + "=" + Followed(e.Value)->Value);
  EXPECT_EQ(got, (std::vector<std::string>{"y=own", "x=one", "x=two", "z=b"}));

  std::string dir = testing::MakeTempDir("zolva-yaml-merge-twice");
  std::ofstream(dir + "/c.yaml") << text;
  for (const testing::PeerRead& peer : testing::ReadWithPeers({dir + "/c.yaml"}, dir)) {
    if (peer.reader != "pyyaml") continue;  // ruamel refuses a key written twice
    ASSERT_EQ(peer.documents.size(), 1u);
    EXPECT_EQ(asData(*doc), peer.documents[0]);
  }
  std::filesystem::remove_all(dir);

  std::string x, y, z;
  Status refused = DecodeMapping(c, *doc, {StringField("x", &x), StringField("y", &y), StringField("z", &z)},
                                 {.strict = true, .type_name = "C"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "yaml: line 4: mapping key \"x\" already defined at line 2");
}

// The typed decoder reads a record's members as data: a strict decoding
// takes merged members as the record's own, never as a field named "<<",
// and so do its maps and JSON values.
TEST(YamlMerge, TheTypedDecoderReadsMergedMembers) {
  Result<Node> doc = ParseDocument(
      "x-base: &b {name: base, vars: {A: one}}\n"
      "def:\n  <<: *b\n  vars: {<<: {A: two, B: two}, C: three}\n  meta: {<<: {k: [1]}}\n");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::string name;
  std::map<std::string, std::string> vars;
  std::map<std::string, nlohmann::json> meta;
  Status decoded = DecodeMapping(FindMapValue(&*doc, "def"), *doc,
                                 {StringField("name", &name), StringMapField("vars", &vars), JSONMapField("meta", &meta)},
                                 {.strict = true, .type_name = "Def"});
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
  EXPECT_EQ(name, "base");
  EXPECT_EQ(vars, (std::map<std::string, std::string>{{"A", "two"}, {"B", "two"}, {"C", "three"}}));
  EXPECT_EQ(meta.at("k"), nlohmann::json::array({1}));
  Result<Node> bad = ParseDocument("def: {<<: [x], name: n}\n");
  ASSERT_TRUE(bad.ok());
  Status refused = DecodeMapping(FindMapValue(&*bad, "def"), *bad, {StringField("name", &name)}, {.strict = true});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "yaml: line 1, column 11: the merge key << must name a mapping or a list of mappings");
}

}  // namespace
}  // namespace zolva::yaml
