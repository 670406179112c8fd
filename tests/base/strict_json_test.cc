#include "base/strict_json.h"

#include <gtest/gtest.h>

namespace zolva::strictjson {
namespace {

TEST(StrictJSON, KeepsTreeNamesAndNumbersAsWritten) {
  auto doc = Parse(R"({"a": [1, -2, 1.50, 1e3, 18446744073709551616], "B": {"x": null, "y": true}, "s": "\u00e9\n"})");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  const Value* a = doc->Find("a");
  ASSERT_TRUE(a && a->IsArray());
  std::vector<std::string> texts;
  for (const auto& e : a->elements) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "-2", "1.50", "1e3", "18446744073709551616"}));
  EXPECT_EQ(doc->Find("b"), nullptr);  // names match case-sensitively
  EXPECT_EQ(doc->Find("B")->members[1].value.boolean, true);
  EXPECT_EQ(doc->Find("s")->text, "\xc3\xa9\n");
  EXPECT_EQ(doc->members[0].name, "a");
}

TEST(StrictJSON, RecordsWhereEachValueLies) {
  const std::string in = " {\"a\" : \"x\\\"y\" , \"n\": -1.5e3, \"l\": [ true , {} ] }\n";
  auto doc = Parse(in);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  auto bytes = [&](const Value& v) { return in.substr(v.start, v.end - v.start); };
  EXPECT_EQ(bytes(*doc), in.substr(1, in.size() - 2));
  EXPECT_EQ(bytes(*doc->Find("a")), "\"x\\\"y\"");
  EXPECT_EQ(bytes(*doc->Find("n")), "-1.5e3");
  EXPECT_EQ(bytes(*doc->Find("l")), "[ true , {} ]");
  EXPECT_EQ(bytes(doc->Find("l")->elements[0]), "true");
  EXPECT_EQ(bytes(doc->Find("l")->elements[1]), "{}");
}

TEST(StrictJSON, Refusals) {
  struct Case {
    std::string in;
    std::string want;  // part of the message
  } cases[] = {
      {R"({"a":1,"a":2})", "duplicate member name \"a\""},
      {R"({"o":{"k":1,"x":2,"y":3,"z":4,"q":5,"r":6,"s":7,"t":8,"u":9,"k":0}})", "duplicate member name \"k\""},
      {"{\"a\":\"\xff\"}", "UTF-8"},
      {"{\"\xc3\x28\":1}", "UTF-8"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{} x", "syntax error"},
      {"{\"a\":", "syntax error"},
      {"", "syntax error"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << c.in << " -> " << r.error().Message();
  }
}

TEST(StrictJSON, DepthIsBounded) {
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  auto r = Parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "exceeded max depth");
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(Parse(ok).ok());
}

TEST(StrictJSON, TypedReads) {
  auto doc = Parse(R"({"v": 3, "f": 2.0, "big": 99999999999999999999, "s": "x", "n": null, "l": ["a", null]})");
  ASSERT_TRUE(doc.ok());
  int64_t v = 0;
  bool present = false;
  ASSERT_TRUE(ReadInt(*doc, "v", &v, &present).ok());
  EXPECT_TRUE(present);
  EXPECT_EQ(v, 3);
  EXPECT_FALSE(ReadInt(*doc, "f", &v, &present).ok());
  EXPECT_FALSE(ReadInt(*doc, "big", &v, &present).ok());
  EXPECT_FALSE(ReadInt(*doc, "s", &v, &present).ok());
  ASSERT_TRUE(ReadInt(*doc, "n", &v, &present).ok());
  EXPECT_FALSE(present);
  std::string s = "keep";
  ASSERT_TRUE(ReadString(*doc, "missing", &s).ok());
  EXPECT_EQ(s, "keep");
  auto bad = ReadString(*doc, "v", &s);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "member \"v\": cannot read number as string");
  std::vector<std::string> list;
  ASSERT_TRUE(ReadStringList(*doc, "l", &list).ok());
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
}

}  // namespace
}  // namespace zolva::strictjson

namespace zolva::strictjson {
namespace {

TEST(StrictJSON, ShapeKeepsOnlyNamedPartsButChecksAll) {
  Shape entry;
  entry.members = {{"version", nullptr}};
  Shape map;
  map.keepOthers = true;
  map.others = &entry;
  Shape root;
  root.members = {{"packages", &map}};
  auto doc = Parse(R"({"packages": {"a": {"version": "1", "deps": {"x": [1, {"y": 2}]}}, "b": "s"}, "other": [1]})",
                   &root);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(doc->members.size(), 1u);
  const Value* a = doc->Find("packages")->Find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->members.size(), 1u);
  EXPECT_EQ(a->Find("version")->text, "1");
  EXPECT_EQ(doc->Find("packages")->Find("b")->text, "s");
  for (const char* bad : {R"({"packages": {"a": {"deps": {"x": 1, "x": 2}}}})",
                          R"({"packages": {"a": {"version": "1", "deps": 1, "deps": 2}}})",
                          R"({"other": {"k": 1, "k": 1}})", "{\"other\": \"\xff\"}"})
    EXPECT_FALSE(Parse(bad, &root).ok()) << bad;
}

}  // namespace
}  // namespace zolva::strictjson

namespace zolva::strictjson {
namespace {

bool sameTree(const Value& a, const Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.elements.size() != b.elements.size() ||
      a.members.size() != b.members.size())
    return false;
  for (size_t i = 0; i < a.elements.size(); ++i)
    if (!sameTree(a.elements[i], b.elements[i])) return false;
  for (size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].name != b.members[i].name || !sameTree(a.members[i].value, b.members[i].value)) return false;
  return true;
}

// Parse answers with the direct reader when it accepts and with the library
// reader otherwise, so the direct one must accept exactly what the library
// does (but for the cases it leaves to it) and build the same tree.
TEST(StrictJSON, DirectReaderAgreesWithLibraryReader) {
  struct Case {
    std::string in;
    bool leftToLibrary = false;  // accepted, but only by the library reader
  } cases[] = {
      {R"({"a": "x\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00 tail", "\u0062": 1})"},
      {"{\"caf\xc3\xa9\": \"\xe2\x82\xac\xf0\x9f\x98\x80\x7f\", \"e\\u0301\": \"\\u0000\"}"},
      {R"([0, -0, -0.0, 12, -12, 9223372036854775807, -9223372036854775808, 9223372036854775808,
           18446744073709551615, 18446744073709551616, -9223372036854775809, 1.5e+3, 1E-2, 0e0])"},
      {R"([true, false, null, [], {}, [[{}]], {"a": {"b": []}}])"},
      {" \t\r\n 3 \n"},
      {R"("top")"},
      {R"({"a": 1, "A": 1, "a\u0000": 1, "x": {"a": 1}, "y": {"a": 1}})"},
      {"1e-400", true},
      {std::string(200, '[') + std::string(200, ']'), true},
      // Refused by both.
      {R"({"a": 1, "\u0061": 2})"},
      {R"({"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k1":0})"},
      {"1e400"}, {"-1e400"}, {"01"}, {"-"}, {"1."}, {".5"}, {"1e"}, {"+1"}, {"0x10"}, {"NaN"}, {"-Infinity"},
      {"tru"}, {"trueX"}, {"nul"}, {"[1,]"}, {"{\"a\":1,}"}, {"[1 2]"}, {"{\"a\" 1}"}, {"{a:1}"}, {"{'a':1}"},
      {"\"\\x\""}, {"\"\\u12\""}, {"\"\\u12G4\""}, {"\"\\ud800\""}, {"\"\\udc00\""}, {"\"\\ud800\\u0041\""},
      {"\"\\ud800x\""}, {"\"a\nb\""}, {"\"\x01\""}, {"\"\xc0\x80\""}, {"\"\xe0\x80\x80\""}, {"\"\xed\xa0\x80\""},
      {"\"\xf4\x90\x80\x80\""}, {"\"\xf5\x80\x80\x80\""}, {"\"\xe2\x82\""}, {"\"\x80\""}, {"\"abc"}, {"[\"a\"\xff]"},
      {"[] []"}, {"/* c */ 1"}, {"1 // c"}, {""}, {"   "}, {"\xEF\xBB\xBF{}"},
      // The library takes a NUL byte after the value for the end of input.
      {std::string("[1]\0x", 5), true},
  };
  for (const auto& c : cases) {
    std::optional<Value> direct = internal::ParseDirect(c.in);
    Result<Value> library = internal::ParseWithLibrary(c.in);
    EXPECT_EQ(direct.has_value(), library.ok() && !c.leftToLibrary) << c.in;
    if (direct && library.ok()) {
      EXPECT_TRUE(sameTree(*direct, *library)) << c.in;
    }
    Result<Value> parsed = Parse(c.in);
    EXPECT_EQ(parsed.ok(), library.ok()) << c.in;
    if (!parsed.ok() && !library.ok()) {
      EXPECT_EQ(parsed.error().Message(), library.error().Message()) << c.in;
    }
  }
}

TEST(StrictJSON, DirectReaderKeepsTheSameShape) {
  Shape entry;
  entry.members = {{"version", nullptr}};
  Shape list;
  list.keepOthers = true;
  list.others = &entry;
  Shape root;
  root.members = {{"packages", &list}, {"tags", &list}, {"plain", nullptr}};
  for (const char* in : {R"({"packages": {"a": {"version": "1", "x": [1]}, "b\u0041": {"y": 2}}, "other": {"q": 1},
                             "tags": [{"version": "2", "z": null}, 3], "plain": {"d": [true]}})",
                         R"({"other": [1, {"k": "v"}], "packages": {}})",
                         R"({"packages": {"a": {"x": 1, "x": 2}}})", R"({"other": {"k": 1, "k": 1}})"}) {
    std::optional<Value> direct = internal::ParseDirect(in, &root);
    Result<Value> library = internal::ParseWithLibrary(in, &root);
    ASSERT_EQ(direct.has_value(), library.ok()) << in;
    if (direct) {
      EXPECT_TRUE(sameTree(*direct, *library)) << in;
    }
  }
}

}  // namespace
}  // namespace zolva::strictjson
