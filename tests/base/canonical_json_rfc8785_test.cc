// The member-ordered JSON form: names by UTF-16 code units, numbers as
// written, RFC 8785 string escapes, and strict reading.
#include "base/canonical_json_rfc8785.h"

#include <gtest/gtest.h>

namespace zolva::canonicaljson {
namespace {

TEST(EncodeMemberOrdered, RewritesLayoutAndMemberOrder) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"{ \"b\" : 1,\n \"a\" : [ true , null ] }", R"({"a":[true,null],"b":1})"},
      // U+1F600 is D83D DE00 in UTF-16: before U+FF61, though its UTF-8 bytes sort after.
      {"{\"\xEF\xBD\xA1\":1,\"\xF0\x9F\x98\x80\":2,\"\xE2\x82\xAC\":3}",
       "{\"\xE2\x82\xAC\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}"},
      {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
      {R"([1.50, 1e2, -1.0, 10000000000000000000001])", R"([1.50,1e2,-1.0,10000000000000000000001])"},
      {R"("\u0041\u00e9\/\u001f\n\"")", "\"A\xC3\xA9/\\u001f\\n\\\"\""},
      {R"({"x":{"d":{},"c":[]}})", R"({"x":{"c":[],"d":{}}})"},
  };
  for (const Case& c : cases) {
    auto got = EncodeMemberOrdered(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(EncodeMemberOrdered, RefusesWhatIsNotOneStrictDocument) {
  for (const char* in : {R"({"a":1,"a":2})", "{} {}", "{\"a\":\"\xff\"}", "[1,]", ""})
    EXPECT_FALSE(EncodeMemberOrdered(in).ok()) << in;
}

}  // namespace
}  // namespace zolva::canonicaljson
