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

// Where each form of node starts and ends, as byte offsets: editors splice
// the text there, and messages give the start's line and column.
TEST(YamlTree, MarksOfEveryForm) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> path;  // child indexes from the document
    std::string spans;         // the node's bytes
    int line, column;
  } cases[] = {
      {"plain scalar", "key: value\n", {0, 1}, "value", 1, 6},
      {"quoted scalars hold their quotes", "a: 'x'\nb: \"y\\n\"\n", {0, 3}, "\"y\\n\"", 2, 4},
      {"block scalar from its header to its last line break", "s: |-\n  one\n  two\nnext: 1\n", {0, 1},
       "|-\n  one\n  two\n", 1, 4},
      {"block scalar with a comment after its header", "s: > # folded\n\n  x\n", {0, 1}, "> # folded\n\n  x\n", 1, 4},
      {"anchored node from its anchor", "a: &x [1]\n", {0, 1}, "&x [1]", 1, 4},
      {"tagged node from its tag", "a: !!str 1\n", {0, 1}, "!!str 1", 1, 4},
      {"alias from its star", "a: &x 1\nb: *x\n", {0, 3}, "*x", 2, 4},
      {"empty value just after its colon", "key:\nnext: 1\n", {0, 1}, "", 1, 5},
      {"empty entry just after its dash", "- \n- b\n", {0, 0}, "", 1, 2},
      {"empty key at its colon", ": v\n", {0, 0}, "", 1, 1},
      {"empty value in a flow mapping at the next token", "{a: , b: 1}\n", {0, 1}, "", 1, 5},
      {"block mapping to the next token", "a:\n  b: 1\n# c\nc: 2\n", {0, 1}, "b: 1\n# c\n", 2, 3},
      {"indentless sequence to the next key", "a:\n- x\n- y\nb: 1\n", {0, 1}, "- x\n- y\n", 2, 1},
      {"flow collection to its bracket", "a: {x: [1, 2]}  \n", {0, 1}, "{x: [1, 2]}", 1, 4},
      {"single pair in a flow sequence from its key", "[a, b: c]\n", {0, 1}, "b: c", 1, 5},
      {"explicit document from its directive", "# c\n%YAML 1.2\n--- x\n...\n", {}, "%YAML 1.2\n--- x\n...", 2, 1},
      {"block scalar behind a directive holding '|'", "%x |\n>\t", {0}, ">\t", 2, 1},
      {"block scalar behind directives and a comment", "%a >\r# |\n%b |\n|\t", {0}, "|\t", 4, 1},
      {"columns count characters", "é名: &a x\n", {0, 1}, "&a x", 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRead read = ReadDocuments(c.text);
    ASSERT_FALSE(read.Err) << read.Err.Message();
    ASSERT_EQ(read.Documents.size(), 1u);
    const Node* n = &read.Documents[0];
    for (size_t i : c.path) {
      ASSERT_LT(i, n->Content.size());
      n = &n->Content[i];
    }
    ASSERT_LE(n->Start.Offset, n->End.Offset);
    EXPECT_EQ(c.text.substr(n->Start.Offset, n->End.Offset - n->Start.Offset), c.spans);
    EXPECT_EQ(n->Start.Line, c.line);
    EXPECT_EQ(n->Start.Column, c.column);
  }
}

// A stream that opens with a flow collection on a long line (minified JSON)
// is read with the marks of the text as written, and one whose collection is
// a key, or is no YAML, as well.
TEST(YamlTree, ALongFirstFlowLine) {
  std::string items;
  for (int i = 0; i < 400; ++i) items += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
  std::string json = "{\"k\": [" + items + "]}";
  StreamRead read = ReadDocuments(json);
  ASSERT_FALSE(read.Err) << read.Err.Message();
  ASSERT_EQ(read.Documents.size(), 1u);
  const Node& root = read.Documents[0].Content.at(0);
  EXPECT_EQ(read.Documents[0].Start.Offset, 0u);
  EXPECT_EQ(root.Start.Offset, 0u);
  EXPECT_EQ(root.End.Offset, json.size());
  const Node& last = root.Content.at(1).Content.back();
  EXPECT_EQ(json.substr(last.Start.Offset, last.End.Offset - last.Start.Offset), "\"399\"");
  EXPECT_EQ(last.Start.Column, static_cast<int>(last.Start.Offset) + 1);

  std::string key = "[a]: " + std::string(2000, 'x') + "\n";
  auto keyed = ParseDocument(key);
  ASSERT_TRUE(keyed.ok()) << keyed.error().Message();
  EXPECT_TRUE(keyed->Content.at(0).IsMapping());
  EXPECT_TRUE(keyed->Content.at(0).Content.at(0).IsSequence());

  StreamRead bad = ReadDocuments("[" + items + "]]\n");
  ASSERT_TRUE(bad.Err);
  EXPECT_EQ(bad.Err.Message().rfind("yaml: line 1, column " + std::to_string(items.size() + 3) + ": ", 0), 0u)
      << bad.Err.Message();
}

// The same line behind a byte order mark, blank and comment lines, a
// directive and a "---" line is read the same way, with the marks of the
// text as written; a collection too long to be a key that then fails is not
// read a second time, and its error stands where it is.
TEST(YamlTree, ALongFlowLineBehindAnyHead) {
  std::string items;
  for (int i = 0; i < 400; ++i) items += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
  const std::string json = "{\"k\": [" + items + "]}";
  for (std::string head : {std::string("\xEF\xBB\xBF"), std::string("\n\n  \n"), std::string("# made by a tool\n"),
                           std::string("%YAML 1.2\n---\n"), std::string("--- # c\n# d\n\n"),
                           std::string("\xEF\xBB\xBF# c\r\n")}) {
    std::string text = head + json + "\n";
    StreamRead read = ReadDocuments(text);
    ASSERT_FALSE(read.Err) << read.Err.Message();
    ASSERT_EQ(read.Documents.size(), 1u);
    const Node& root = read.Documents[0].Content.at(0);
    EXPECT_EQ(root.Start.Offset, head.size());
    EXPECT_EQ(root.End.Offset, head.size() + json.size());
    const Node& last = root.Content.at(1).Content.back();
    EXPECT_EQ(text.substr(last.Start.Offset, last.End.Offset - last.Start.Offset), "\"399\"");
    EXPECT_EQ(last.Start.Line, root.Start.Line);
    EXPECT_EQ(last.Start.Column, static_cast<int>(last.Start.Offset - head.size()) + 1);

    StreamRead bad = ReadDocuments(head + "[" + items + "]]\n");
    ASSERT_TRUE(bad.Err);
    EXPECT_NE(bad.Err.Message().find("column " + std::to_string(items.size() + 3) + ": "), std::string::npos)
        << bad.Err.Message();
  }
}

// The parser underneath would drop these bytes; the read refuses them.
TEST(YamlTree, BytesOutsideYAMLAreRefused) {
  struct Case {
    std::string text;
    std::string err;
  } cases[] = {
      {"a: \xff\n", "yaml: line 1, column 4: invalid UTF-8 text"},
      {"a: b\nc: \xc3\n", "yaml: line 2, column 4: invalid UTF-8 text"},
      {"a: \xed\xa0\x80\n", "yaml: line 1, column 4: invalid UTF-8 text"},
      {"a: \xc0\xaf\n", "yaml: line 1, column 4: invalid UTF-8 text"},
      {std::string("a: b\0c\n", 7), "yaml: line 1, column 5: control characters are not allowed"},
      {"a: \x01\n", "yaml: line 1, column 4: control characters are not allowed"},
      {"a: \"x\x7fy\"\n", "yaml: line 1, column 6: control characters are not allowed"},
      {std::string("\xff\xfe" "a\0:\0", 6), "yaml: only UTF-8 text is supported"},
  };
  for (const Case& c : cases) {
    StreamRead read = ReadDocuments(c.text);
    ASSERT_TRUE(read.Err) << c.err;
    EXPECT_EQ(read.Err.Message(), c.err);
  }
  EXPECT_FALSE(ReadDocuments("a: \"\ttab\" # ü \xc2\x85\r\n").Err);
}

// Hostile input stays bounded: aliases that would expand a document past a
// million nodes (or ten times its own), or nest it past the depth bound, and
// an alias inside what it names, are refused where the parse meets them.
TEST(YamlBounds, AliasExpansionAndNestingAreCapped) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'f'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  std::string deepAliases = "a: &a [[[[[[[[[[x]]]]]]]]]]\n";
  for (char c = 'b'; c <= 'z'; ++c) deepAliases += std::string(1, c) + ": &" + c + " [[[[[[[[[[[[[[[[[[[[[*" +
                                                   static_cast<char>(c - 1) + "]]]]]]]]]]]]]]]]]]]]]\n";
  struct Case {
    const char* name;
    std::string text;
    std::string err;  // empty: read
  } cases[] = {
      {"a million and more through aliases", bomb,
       "yaml: line 6, column 44: the document is too large: its aliases expand past 1000000 nodes"},
      {"a smaller expansion", bomb.substr(0, bomb.find("f:")), ""},
      {"aliases nesting past the bound", deepAliases,
       "yaml: line 25, column 9: the document is too large: its aliases nest it deeper than 512 levels"},
      {"an alias inside its own anchor", "&a [*a]\n",
       "yaml: line 1, column 5: alias *a refers to a node that contains it"},
      {"an alias inside an anchored mapping", "a: &m\n  b: *m\n",
       "yaml: line 2, column 6: alias *m refers to a node that contains it"},
      {"written nesting", std::string(100000, '['), "yaml: line 1, column 512: nesting exceeds 512 levels"},
      {"nesting within the bound", std::string(500, '[') + std::string(500, ']'), ""},
      // The deepest written nesting, aliases or none, is no alias's doing.
      {"nesting to the bound", std::string(511, '[') + "1" + std::string(511, ']'), ""},
      {"nesting to the bound in block sequences", [] {
         std::string text;
         for (int i = 0; i < 511; ++i) text += std::string(2 * static_cast<size_t>(i), ' ') + (i < 510 ? "-\n" : "- x\n");
         return text;
       }(), ""},
      {"an alias at the bound's depth", "a: &a 1\nb: " + std::string(510, '[') + "*a" + std::string(510, ']') + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRead read = ReadDocuments(c.text);
    EXPECT_EQ(read.Err ? read.Err.Message() : "", c.err);
    if (read.Err) {
      EXPECT_TRUE(read.Documents.empty()) << "a refused document is not handed out";
      // A bound, not a syntax error, except for the alias that cannot be expanded at all.
      EXPECT_EQ(Is(read.Err, DocumentTooLarge()), c.err.find("refers to a node") == std::string::npos);
    }
  }
}

// A line of unclosed brackets is refused at the nesting bound, where the
// read stops (the library would hold some hundreds of bytes for every
// level it opens); brackets that open no flow collection are no nesting.
TEST(YamlBounds, DeepFlowIsRefusedWhereTheReadStops) {
  const std::string deep(100000, '[');
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += "[\n";
  const std::string many(600, '[');
  struct Case {
    const char* name;
    std::string text;
    std::string err;  // empty: read
  } cases[] = {
      {"after a key", "a: " + deep, "yaml: line 1, column 514: nesting exceeds 512 levels"},
      {"of braces", "a: " + std::string(100000, '{'), "yaml: line 1, column 514: nesting exceeds 512 levels"},
      {"one a line", lines, "yaml: line 512, column 1: nesting exceeds 512 levels"},
      {"in a sequence entry", "- " + deep, "yaml: line 1, column 513: nesting exceeds 512 levels"},
      // An anchor's or a tag's name ends at a flow indicator.
      {"against an anchor", "checks: &x" + deep, "yaml: line 1, column 521: nesting exceeds 512 levels"},
      {"against an anchor after a tag", "a: !t &x" + std::string(100000, '{'),
       "yaml: line 1, column 519: nesting exceeds 512 levels"},
      {"against an anchor in an entry", "- &x" + deep, "yaml: line 1, column 515: nesting exceeds 512 levels"},
      {"against an anchor of a key", "? &x" + deep, "yaml: line 1, column 515: nesting exceeds 512 levels"},
      {"against an anchor behind a document start", "--- &x" + deep,
       "yaml: line 1, column 518: nesting exceeds 512 levels"},
      {"in a tag", "a: !t" + many + "\n", ""},
      // The text before the bound refused as the whole text is.
      {"behind a closed collection", "[] " + deep, "yaml: line 1, column 4: missing document start"},
      {"behind a quoted scalar", "\"x\" " + deep, "yaml: line 1, column 5: invalid trailing content after double-quoted scalar"},
      {"behind an invalid escape", "a: [\"\\q\", " + deep, "yaml: line 1, column 6: invalid escape 'q' in double-quoted string"},
      {"in a block scalar", "a: |\n  " + many + "\n", ""},
      {"in a quoted scalar", "a: '" + many + "'\n", ""},
      {"in a quoted scalar in a flow", "[\"" + many + "\"]\n", ""},
      {"in a comment", "a: 1 # " + many + "\n", ""},
      {"in a plain scalar", "a: b" + many + "\n", ""},
      {"in a plain scalar's next line", "a: b\n  " + many + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRead read = ReadDocuments(c.text);
    EXPECT_EQ(read.Err ? read.Err.Message() : "", c.err);
    EXPECT_EQ(Is(read.Err, DocumentTooLarge()), c.err.find("nesting") != std::string::npos);
  }
  // The documents before it stand, in the tree and the streaming read alike.
  StreamRead read = ReadDocuments("a: 1\n---\nb: " + deep);
  EXPECT_EQ(read.Err.Message(), "yaml: line 3, column 514: nesting exceeds 512 levels");
  ASSERT_EQ(read.Documents.size(), 1u);
  EXPECT_EQ(FindMapValue(&read.Documents[0], "a")->Value, "1");
}

// libfyaml reads a directive's line in time of its square and a
// document's %TAG handles in time of theirs: every line that may be a
// directive (a '%' first, after a line break: LF or CR, and in YAML 1.1
// text U+0085, U+2028 and U+2029 too; not within a quoted scalar's text,
// which is the string's) is counted and measured before the library sees
// the text.
TEST(YamlBounds, DirectivesAreCountedAndMeasuredBeforeTheLibraryReadsThem) {
  auto tags = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "%TAG !t" + std::to_string(i) + "! tag:example.com,2000:\n";
    return text;
  };
  std::string documents;
  for (int i = 0; i < 100; ++i) documents += "%TAG !t! tag:" + std::string(700, 'x') + "\n--- a\n...\n";
  std::string breaks, quoted, nel;
  for (int i = 0; i < 65; ++i) breaks += "%A\xE2\x80\xA8";
  for (int i = 0; i < 70; ++i) {
    quoted += "- \"done\xE2\x80\xA8%" + std::to_string(i) + "\"\n";
    nel += "- \"done\xC2\x85%" + std::to_string(i) + "\"\n";
  }
  // Every bound at once: 64 lines of 1024 bytes, 64 KiB in all.
  std::string widest;
  for (int i = 0; i < 64; ++i) {
    std::string line = "%TAG !t" + std::to_string(i) + "! tag:";
    widest += line + std::string(1024 - line.size(), 'x') + "\n";
  }
  struct Case {
    const char* name;
    std::string text;
    std::string err;  // empty: read
  } cases[] = {
      {"64 directives before a document", "%YAML 1.2\n" + tags(63) + "--- a\n", ""},
      {"65 directives before a document", tags(65) + "--- a\n",
       "yaml: line 65, column 1: more than 64 directives before one document"},
      {"40 directives before each of two documents", tags(40) + "--- a\n...\n" + tags(40) + "--- b\n", ""},
      {"a reserved directive of 1024 bytes", "%FOO " + std::string(1019, 'x') + "\n--- a\n", ""},
      {"a reserved directive of 1025 bytes", "%FOO " + std::string(1020, 'x') + "\n--- a\n",
       "yaml: line 1, column 1: the directive is longer than 1024 bytes"},
      {"a version directive with a long comment", "%YAML 1.2 # " + std::string(2000, 'c') + "\n--- a\n",
       "yaml: line 1, column 1: the directive is longer than 1024 bytes"},
      {"64 directives of 1024 bytes, 64 KiB in all", widest + "--- a\n", ""},
      {"one more byte on the last line", widest.substr(0, widest.size() - 1) + "x\n--- a\n",
       "yaml: line 64, column 1: the directive is longer than 1024 bytes"},
      {"directives of many documents", documents, "yaml: line 274, column 1: the stream's directives pass 65536 bytes"},
      {"lines begun by U+2028 in YAML 1.1", "%YAML 1.1\n" + breaks + "\n--- a\n",
       "yaml: line 2, column 190: more than 64 directives before one document"},
      // In YAML 1.2 text U+2028 breaks no line: a quoted one is a character
      // of its string, whatever follows it.
      {"U+2028 in YAML 1.2", breaks + "\n--- a\n", ""},
      {"a long line after a quoted U+2028", "cmd: \"echo done\xE2\x80\xA8%" + std::string(1100, 'x') + "\"\n", ""},
      // In YAML 1.1 text a quoted U+2028 breaks the string's line, and a
      // '%' after it is still the string's, as after a quoted line feed.
      {"the same in YAML 1.1", "%YAML 1.1\n---\ncmd: \"echo done\xE2\x80\xA8%" + std::string(1100, 'x') + "\"\n",
       ""},
      {"70 short strings after U+2028", quoted + "", ""},
      {"70 short strings after U+0085 in YAML 1.1", "%YAML 1.1\n---\n" + nel, ""},
      {"a quoted line begun by '%'", "--- \"echo\n%" + std::string(1100, 'x') + "\"\n", ""},
      {"a quoted line begun by '%' in a flow list", "['echo\n%" + std::string(1100, 'x') + "']\n", ""},
      {"a quote within a plain scalar opens none", "a: it's\n%" + std::string(1100, 'x') + "\n",
       "yaml: line 2, column 1: the directive is longer than 1024 bytes"},
      {"nor one within a comment", "a: 1 # \"x\n%" + std::string(1100, 'x') + "\n",
       "yaml: line 2, column 1: the directive is longer than 1024 bytes"},
      {"a '%' in a block scalar's text", "a: |\n  %" + std::string(2000, 'x') + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRead read = ReadDocuments(c.text);
    EXPECT_EQ(read.Err ? read.Err.Message() : "", c.err);
    EXPECT_EQ(Is(read.Err, DocumentTooLarge()), !c.err.empty());
    if (read.Err) {
      EXPECT_TRUE(read.Documents.empty());
    }
  }
}

// libfyaml walks a tag again from its start for each escape in it and for
// a refusal inside it: a tag past 1024 bytes is refused at its '!' before
// the library reads it, in block and flow context alike, while a '!' that
// starts no tag (in a quoted, plain or block scalar, or a comment) is text.
TEST(YamlBounds, TagsAreMeasuredBeforeTheLibraryReadsThem) {
  const std::string ones = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "1,";
    return s;
  }();
  const std::string longRun(1100, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string err;  // empty: read
  } cases[] = {
      {"a tag of 1024 bytes", "a: !" + std::string(1023, 'x') + " v\n", ""},
      {"a tag of 1025 bytes", "a: !" + std::string(1024, 'x') + " v\n",
       "yaml: line 1, column 4: the tag is longer than 1024 bytes"},
      {"escapes along a long tag", "a: !" + [] {
         std::string e;
         for (int i = 0; i < 2000; ++i) e += "%41";
         return e;
       }() + " v\n",
       "yaml: line 1, column 4: the tag is longer than 1024 bytes"},
      {"a flow sequence read as one tag", "a: [!," + ones + "1%TAG]\n",
       "yaml: line 1, column 5: the tag is longer than 1024 bytes"},
      {"a verbatim tag never closed", "- !<tag:" + longRun + "\n",
       "yaml: line 1, column 3: the tag is longer than 1024 bytes"},
      {"a tag on a key", "!e!" + longRun + ": 1\n", "yaml: line 1, column 1: the tag is longer than 1024 bytes"},
      {"short tags in flow", "a: [!foo a, !!str b, !<tag:yaml.org,2002:str> c]\n", ""},
      {"a tag ended by a comma before a blank", "a: [!t, " + ones + "1]\n", ""},
      {"a '!' in a quoted scalar", "a: \"x !" + longRun + "\"\n", ""},
      {"a '!' in a plain scalar", "a: b !" + longRun + "\n", ""},
      {"a '!' in a block scalar", "a: |\n  !" + longRun + "\n", ""},
      {"a '!' in a comment", "a: b # !" + longRun + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRead read = ReadDocuments(c.text);
    EXPECT_EQ(read.Err ? read.Err.Message() : "", c.err);
    EXPECT_EQ(Is(read.Err, DocumentTooLarge()), !c.err.empty());
  }
}

// Forms the YAML 1.2 test suite marks as errors: the strict read refuses
// each at its line and column, keeping the documents that end before it.
// The lenient read still takes the shallow flow lines other tools write.
TEST(YamlStrict, RefusesWhatTheStandardRefuses) {
  const std::string glued = "invalid comment ";
  const std::string directive = "missing explicit document end marker before directive(s)";
  struct Case {
    const char* name;
    std::string text;
    std::string err;
    size_t kept = 0;
    bool lenientReads = false;
  } cases[] = {
      {"flow sequence back at the key's column", "---\nflow: [a,\nb,\nc]\n",
       "yaml: line 3, column 1: wrongly indented flow sequence", 0, true},
      {"closing bracket at the key's column", "key: [\n  a\n]\n",
       "yaml: line 3, column 1: wrongly indented sequence end in flow mode", 0, true},
      {"flow mapping at its key's column", "a:\n  b: {x: 1,\n  y: 2}\n",
       "yaml: line 3, column 3: wrongly indented flow mapping", 0, true},
      {"flow in a sequence entry", "- [a,\nb]\n", "yaml: line 2, column 1: wrongly indented flow sequence", 0, true},
      {"a tab is no indentation", "key: [a,\n\tb]\n",
       "yaml: line 2, column 1: tab character may not be used as indentation", 0, true},
      {"quoted scalar back at the key's column", "---\nquoted: \"a\nb\nc\"\n",
       "yaml: line 2, column 9: wrongly indented double-quoted scalar", 0, true},
      {"comment glued to a flow sequence", "---\n[ a, b, c, ]#invalid\n",
       "yaml: line 2, column 13: " + glued + "after end of flow sequence"},
      {"comment glued to a comma", "---\n[ a, b, c,#invalid\n]\n", "yaml: line 2, column 11: " + glued + "after comma"},
      {"comment glued to a quoted scalar", "key: \"value\"# invalid comment\n",
       "yaml: line 1, column 13: " + glued + "without whitespace after double-quoted scalar"},
      {"comment glued to a block scalar header", "block: >#comment\n  scalar\n",
       "yaml: line 1, column 9: " + glued + "without whitespace after block scalar indicator"},
      {"directive after a document without its end", "---\nkey: value\n%YAML 1.2\n---\n",
       "yaml: line 3, column 7: " + directive},
      {"tag directive after a bare document", "!foo \"bar\"\n%TAG ! tag:example.com,2000:app/\n---\n!foo \"bar\"\n",
       "yaml: line 2, column 6: " + directive},
      {"a later document keeps the ones before", "a: 1\n---\nb: [x,\ny]\n",
       "yaml: line 4, column 1: wrongly indented flow sequence", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRead read = ReadDocuments(c.text, Conformance::kStrict);
    ASSERT_TRUE(read.Err);
    EXPECT_EQ(read.Err.Message(), c.err);
    EXPECT_EQ(read.Documents.size(), c.kept);
    EXPECT_EQ(!ReadDocuments(c.text).Err, c.lenientReads);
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
