#include "base/json_edit.h"

#include <random>

#include <gtest/gtest.h>

namespace zolva::jsonedit {
namespace {

// Applies one member edit the slow way: locate the object from the root of
// the current bytes, then replace.
Result<std::string> editFromRoot(const std::string& data, const std::string& objectName, const std::string& member,
                                 const std::string& oldValue, const std::string& newValue, bool insert) {
  ZOLVA_ASSIGN_OR_RETURN(Span root, jsonRootObject(data));
  ZOLVA_ASSIGN_OR_RETURN(Span obj, findJSONObjectCompositeMember(data, root.start, root.end, objectName, '{'));
  return replaceJSONObjectStringMember(data, obj.start, obj.end, member, oldValue, newValue, insert);
}

std::string mustReplace(const std::string& data, const std::string& obj, const std::string& member,
                        const std::string& oldValue, const std::string& newValue, bool insert = true) {
  auto r = editFromRoot(data, obj, member, oldValue, newValue, insert);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : data;
}

TEST(JSONEdit, ReplaceKeepsEveryOtherByte) {
  std::string doc = "{\r\n  \"p\": {\r\n    \"v\": \"1\",\r\n    \"integr\\u0069ty\" :  \"old\"\r\n  }\r\n}";
  EXPECT_EQ(mustReplace(doc, "p", "integrity", "old", "a<b&c\n"),
            "{\r\n  \"p\": {\r\n    \"v\": \"1\",\r\n    \"integr\\u0069ty\" :  \"a\\u003cb\\u0026c\\n\"\r\n  }\r\n}");
}

TEST(JSONEdit, InsertLayouts) {
  struct Case {
    std::string doc, want;
  } cases[] = {
      // npm layout: indented under a two-space parent
      {"{\n  \"p\": {\n    \"version\": \"1\",\n    \"resolved\": \"u\"\n  }\n}",
       "{\n  \"p\": {\n    \"version\": \"1\",\n    \"resolved\": \"u\",\n    \"integrity\": \"N\"\n  }\n}"},
      {"{\"p\":{\"version\":\"1\"}}", "{\"p\":{\"version\":\"1\",\"integrity\":\"N\"}}"},
      {"{\"p\":{}}", "{\"p\":{\"integrity\":\"N\"}}"},
      {"{\"p\":{\n}}", "{\"p\":{\"integrity\":\"N\"\n}}"},
      // CRLF: the new member on a line of its own ending as the others do
      {"{\r\n  \"p\": {\r\n    \"v\": \"1\"\r\n  }\r\n}",
       "{\r\n  \"p\": {\r\n    \"v\": \"1\",\r\n    \"integrity\": \"N\"\r\n  }\r\n}"},
      // a lone CR is no line break of the file's
      {"{\"p\": {\r\n  \"v\": \"1\"}}", "{\"p\": {\r\n  \"v\": \"1\",\r\n  \"integrity\": \"N\"}}"},
      {"{\"p\": {\n  \"v\": \"1\"\r}}", "{\"p\": {\n  \"v\": \"1\",\n  \"integrity\": \"N\"\r}}"},
      // no final newline
      {"{\"p\": {\"v\": \"1\"}}", "{\"p\": {\"v\": \"1\",\"integrity\":\"N\"}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(mustReplace(c.doc, "p", "integrity", "", "N"), c.want) << c.doc;
}

TEST(JSONEdit, ReplaceRefusals) {
  std::string doc = R"({"p": {"s": "x", "n": null, "o": {}}})";
  struct Case {
    std::string member, oldValue;
    bool insert;
    std::string want;
  } cases[] = {
      {"s", "y", false, "member \"s\" bytes no longer match parsed value"},
      {"n", "", true, "member \"n\" is not a JSON string"},
      {"o", "", true, "member \"o\" is not a JSON string"},
      {"gone", "", false, "member \"gone\" was not found"},
      {"gone", "was", true, "member \"gone\" was not found"},
  };
  for (const auto& c : cases) {
    auto r = editFromRoot(doc, "p", c.member, c.oldValue, "new", c.insert);
    ASSERT_FALSE(r.ok()) << c.member;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST(JSONEdit, Locators) {
  std::string doc = R"({"a": "x\"]}[", "b": [1, {"c": "}"}, 3,], "d": 12 , })";
  auto root = jsonRootObject(doc);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->end, doc.size());
  auto b = findJSONObjectCompositeMember(doc, root->start, root->end, "b", '[');
  ASSERT_TRUE(b.ok()) << b.error().Message();
  auto el = findJSONArrayElement(doc, b->start, b->end, 2);
  ASSERT_TRUE(el.ok());
  EXPECT_EQ(doc.substr(el->start, el->end - el->start), "3");
  auto missing = findJSONArrayElement(doc, b->start, b->end, 3);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "element does not exist");
  std::string empty = "[]";
  EXPECT_FALSE(findJSONArrayElement(empty, 0, 2, 0).ok());
  auto d = findJSONObjectMemberValue(doc, root->start, root->end, "d");
  ASSERT_TRUE(d.ok() && d->has_value());
  EXPECT_EQ(doc.substr((*d)->start, (*d)->end - (*d)->start), "12");
  auto notComposite = findJSONObjectCompositeMember(doc, root->start, root->end, "a", '{');
  ASSERT_FALSE(notComposite.ok());
  EXPECT_EQ(notComposite.error().Message(), "member \"a\" is not a '{' composite");

  struct Err {
    std::string doc;
    size_t at;
    std::string want;
  } errs[] = {
      {"[}", 0, "mismatched JSON composite"},
      {"{\"a\": [1", 0, "unterminated JSON composite"},
      {"x", 0, "composite boundary is invalid"},
      {"{\"a\" 1}", 0, "object key \"a\" has no value separator"},
      {"\"abc", 0, "unterminated JSON string"},
  };
  for (const auto& e : errs) {
    Error err;
    if (e.want.find("key") != std::string::npos) {
      err = findJSONObjectMemberValue(e.doc, 0, e.doc.size(), "z").error();
    } else if (e.doc[0] == '"') {
      err = readJSONString(e.doc, 0).error();
    } else {
      err = jsonCompositeEnd(e.doc, e.at).error();
    }
    EXPECT_EQ(err.Message(), e.want) << e.doc;
  }
  EXPECT_EQ(jsonValueEnd(",", 0).error().Message(), "value is empty");
  EXPECT_EQ(jsonValueEnd("", 0).error().Message(), "value is missing");
  EXPECT_EQ(jsonRootObject("\xEF\xBB\xBF{}").error().Message(), "JSON root is not an object");
  EXPECT_EQ(jsonRootObject("  ").error().Message(), "JSON root is not an object");
}

TEST(JSONEdit, ReadStringDecodes) {
  auto r = readJSONString(R"("a\u00e9\ud83d\ude00\/\n" tail)", 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "a\xc3\xa9\xf0\x9f\x98\x80/\n");
  EXPECT_EQ(r->end, 25u);
  EXPECT_FALSE(readJSONString("\"a\nb\"", 0).ok());
  EXPECT_FALSE(readJSONString(R"("\x")", 0).ok());
  EXPECT_EQ(readJSONString("x", 0).error().Message(), "expected JSON string");
}

TEST(JSONEdit, EncoderIsWebSafe) {
  EXPECT_EQ(encodeJSONString("a\"\\\b\f\n\r\t\x01<>&\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"),
            "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u003c\\u003e\\u0026\\u2028\\u2029\xc3\xa9\"");
  EXPECT_EQ(encodeJSONString("\xff"), "\"\xef\xbf\xbd\"");
  // Around the text written as it stands: printable ASCII but the escaped.
  for (auto [in, want] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"", "\"\""}, {" ~sha512-x/y+z==", "\" ~sha512-x/y+z==\""}, {"\x1f", "\"\\u001f\""},
           {"\x7f", "\"\x7f\""}, {"a&", "\"a\\u0026\""}, {"\"", "\"\\\"\""}}) {
    EXPECT_EQ(encodeJSONString(in), want) << in;
  }
}

// Planning every edit on the original bytes gives what applying them one by
// one from the root gives, including chained edits of one member and several
// insertions into one object.
TEST(JSONEdit, MemberEditorMatchesEditsAppliedInTurn) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    int objects = 1 + static_cast<int>(rng() % 4);
    std::string doc = "{\n";
    std::vector<std::vector<std::pair<std::string, std::string>>> state(objects);
    for (int o = 0; o < objects; ++o) {
      doc += "  \"o" + std::to_string(o) + "\": {";
      int members = static_cast<int>(rng() % 3);
      for (int m = 0; m < members; ++m) {
        std::string name = "m" + std::to_string(m);
        doc += (m ? ", " : "\n    ") + std::string("\"") + name + "\": \"v" + std::to_string(m) + "\"";
        state[o].push_back({name, "v" + std::to_string(m)});
      }
      doc += members ? "\n  }" : "}";
      doc += o + 1 < objects ? ",\n" : "\n";
    }
    doc += "}";

    std::string sequential = doc;
    MemberEditor editor(doc);
    auto root = *jsonRootObject(doc);
    bool failed = false;
    for (int e = 0; e < 6 && !failed; ++e) {
      int o = static_cast<int>(rng() % objects);
      std::string name = "m" + std::to_string(rng() % 4);
      std::string oldValue;
      for (auto& [n, v] : state[o])
        if (n == name) oldValue = v;
      if (rng() % 8 == 0) oldValue += "?";  // a stale edit: both must refuse it
      std::string newValue = "n" + std::to_string(rng() % 100) + (rng() % 3 == 0 ? "<&>" : "");
      bool insert = rng() % 2;
      auto seq = editFromRoot(sequential, "o" + std::to_string(o), name, oldValue, newValue, insert);
      auto obj = *findJSONObjectCompositeMember(doc, root.start, root.end, "o" + std::to_string(o), '{');
      auto batch = editor.ReplaceStringMember(obj, name, oldValue, newValue, insert);
      ASSERT_EQ(seq.ok(), batch.ok()) << doc << "\n" << name << " " << oldValue;
      if (!seq.ok()) {
        EXPECT_EQ(seq.error().Message(), batch.error().Message());
        failed = true;
        break;
      }
      sequential = *seq;
      bool found = false;
      for (auto& [n, v] : state[o])
        if (n == name) v = newValue, found = true;
      if (!found) state[o].push_back({name, newValue});
    }
    if (!failed) { EXPECT_EQ(editor.Apply(), sequential) << doc; }
  }
}

TEST(JSONEdit, ObjectIndexAnswersLikeTheLocator) {
  std::string doc = R"({"a": 1, "b": {"x": 1}, "a": 2, "c": [}, "d": 4})";
  ObjectIndex index(doc, Span{0, doc.size()});
  auto b = index.FindComposite("b", '{');
  ASSERT_TRUE(b.ok());
  auto a = index.Find("a");
  ASSERT_TRUE(a.ok() && a->has_value());
  EXPECT_EQ(doc.substr((*a)->start, 1), "1");  // the first of a name wins
  auto d = index.Find("d");
  auto direct = findJSONObjectMemberValue(doc, 0, doc.size(), "d");
  ASSERT_FALSE(d.ok());
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(d.error().Message(), direct.error().Message());
  EXPECT_TRUE(index.Find("b").ok());  // seen before the bad member
}

}  // namespace
}  // namespace zolva::jsonedit
