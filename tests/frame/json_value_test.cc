// The light JSON value prints the bytes nlohmann prints for the value built
// the same way: member order, number kinds and forms, escapes, invalid UTF-8
// and the web-safe printing of Impl.
#include "frame/json_value.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "frame/impl.h"
#include "frame/json_value_nlohmann.h"

namespace zolva {
namespace {

using ordered = nlohmann::ordered_json;

struct Case {
  const char* name;
  JSONValue value;
  ordered want;
};

std::vector<Case> cases() {
  JSONValue replaced = JSONValue::Object({{"b", 1}, {"a", 2}});
  replaced["b"] = "again";
  replaced["c"]["d"].push_back(nullptr);
  ordered replacedWant = {{"b", 1}, {"a", 2}};
  replacedWant["b"] = "again";
  replacedWant["c"]["d"].push_back(nullptr);

  JSONValue grown;
  grown.push_back(JSONValue::Object());
  grown.push_back(JSONValue::Array());
  grown.push_back(std::vector<std::string>{"x", "y"});
  ordered grownWant;
  grownWant.push_back(ordered::object());
  grownWant.push_back(ordered::array());
  grownWant.push_back(std::vector<std::string>{"x", "y"});

  return {
      {"null", nullptr, nullptr},
      {"default is null", JSONValue(), ordered()},
      {"booleans", JSONValue::Array({true, false}), {true, false}},
      {"int extremes", JSONValue::Array({std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}),
       {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}},
      {"int64 and uint64 extremes",
       JSONValue::Array({std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), size_t{0}}),
       {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), size_t{0}}},
      {"small integers", JSONValue::Array({int8_t{-3}, uint8_t{200}, uint16_t{65535}, uint32_t{4000000000u}}),
       {int8_t{-3}, uint8_t{200}, uint16_t{65535}, uint32_t{4000000000u}}},
      {"floats",
       JSONValue::Array({0.0, -0.0, 1.0, 0.1, 1e21, 1e-7, 123456789.125, 0.1f, std::nan(""),
                         std::numeric_limits<double>::infinity()}),
       {0.0, -0.0, 1.0, 0.1, 1e21, 1e-7, 123456789.125, 0.1f, std::nan(""), std::numeric_limits<double>::infinity()}},
      {"escapes", JSONValue::Array({"", "q\"b\\s/", "\n\t\r\b\f", std::string("\x01\x1f\x7f", 3), "é€😀"}),
       {"", "q\"b\\s/", "\n\t\r\b\f", std::string("\x01\x1f\x7f", 3), "é€😀"}},
      {"invalid UTF-8 replaced", JSONValue::Array({"a\xff" "b", "\xe2\x82", "\xc3(", "\xed\xa0\x80"}),
       {"a\xff" "b", "\xe2\x82", "\xc3(", "\xed\xa0\x80"}},
      {"html-ish text", JSONValue::Object({{"<tag>", "a&b</script>\u2028"}}), {{"<tag>", "a&b</script>\u2028"}}},
      {"string kinds", JSONValue::Array({"literal", std::string("string"), std::string_view("view")}),
       {"literal", std::string("string"), std::string_view("view")}},
      {"insertion order", JSONValue::Object({{"zeta", 1}, {"alpha", JSONValue::Object({{"y", 1}, {"x", 2}})}}),
       {{"zeta", 1}, {"alpha", {{"y", 1}, {"x", 2}}}}},
      {"first repeated member counts", JSONValue::Object({{"k", 1}, {"k", 2}}), {{"k", 1}, {"k", 2}}},
      {"replaced member keeps its place", replaced, replacedWant},
      {"null grows into an array", grown, grownWant},
      {"empty containers", JSONValue::Object({{"o", JSONValue::Object()}, {"a", JSONValue::Array()}}),
       {{"o", ordered::object()}, {"a", ordered::array()}}},
      {"nested arrays", JSONValue::Array({JSONValue::Array({JSONValue::Array({1}), 2}), "three"}),
       ordered::array({ordered::array({ordered::array({1}), 2}), "three"})},
  };
}

std::string printed(const auto& value) {
  std::istringstream in;
  std::ostringstream out, err;
  Impl impl(in, out, err);
  EXPECT_TRUE(impl.PrintJSON(value).ok());
  return out.str();
}

TEST(JSONValue, PrintsAsOrderedJSON) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (int indent : {-1, 0, 2, 4})
      EXPECT_EQ(c.value.Dump(indent), c.want.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_EQ(printed(c.value), printed(c.want));
    EXPECT_EQ(FromOrderedJSON(c.want).Dump(2), c.value.Dump(2));
  }
}

TEST(JSONValue, SortedObjectPrintsAsJSON) {
  JSONValue sorted = JSONValue::SortedObject({{"valid", true}, {"reason", "r"}, {"valid", false}});
  sorted["b"] = JSONValue::SortedObject({{"z", 1}, {"Z", 2}, {"\xc3\xa9", 3}, {"a", 4}});
  sorted["b"]["m"] = 5;
  sorted["reason"] = "again";
  sorted["B"].push_back(1);
  nlohmann::json want = {{"valid", true}, {"reason", "r"}, {"valid", false}};
  want["b"] = {{"z", 1}, {"Z", 2}, {"\xc3\xa9", 3}, {"a", 4}};
  want["b"]["m"] = 5;
  want["reason"] = "again";
  want["B"].push_back(1);
  EXPECT_EQ(sorted.Dump(), want.dump());
  EXPECT_EQ(printed(sorted), printed(want));
}

TEST(JSONValue, StrictDumpFailsOnInvalidUTF8AsNlohmannDoes) {
  std::string text, error;
  ASSERT_TRUE(JSONValue::Object({{"a", "é"}}).DumpStrict(2, text, error));
  EXPECT_EQ(text, ordered({{"a", "é"}}).dump(2));

  std::string want;
  try {
    (void)ordered({{"a", "x\xff"}}).dump(2);
  } catch (const std::exception& e) {
    want = e.what();
  }
  ASSERT_FALSE(want.empty());
  EXPECT_FALSE(JSONValue::Object({{"a", "x\xff"}}).DumpStrict(2, text, error));
  EXPECT_EQ(error, want);
}

struct Record {
  std::string name;
  int64_t size = 0;
};
void to_json(ordered& j, const Record& r) {
  j = {{"name", r.name}};
  if (r.size) j["size"] = r.size;
}

TEST(JSONValue, RecordsConvertThroughTheirToJSON) {
  std::vector<Record> records{{"b", 2}, {"a", 0}};
  EXPECT_EQ(RecordJSON(records[0]).Dump(), ordered(records[0]).dump());
  EXPECT_EQ(RecordsJSON(records).Dump(), ordered(records).dump());
  EXPECT_EQ(RecordsJSON(std::vector<Record>{}).Dump(), ordered(std::vector<Record>{}).dump());
}

}  // namespace
}  // namespace zolva
