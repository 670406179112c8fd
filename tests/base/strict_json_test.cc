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
