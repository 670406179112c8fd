// The strict form-query reader and writer, and header names by Go's rules.
#include "base/form_query.h"

#include <gtest/gtest.h>

#include "base/header_key.h"

namespace zolva {
namespace {

// Each query is parsed and encoded again, so one string checks reader and writer: b=2&a=1&b=1
// returns as a=1&b=2&b=1, with keys sorted and the two values of b in their given order.
TEST(FormQuery, ReadsWholeOrRefuses) {
  struct Case {
    const char* in;
    const char* want;  // re-encoded, or "error"
  } cases[] = {
      {"", ""},
      {"b=2&a=1&b=1", "a=1&b=2&b=1"},
      {"k&&=v&x=a+b%2F", "=v&k=&x=a+b%2F"},
      {"a=%zz", "error"},
      {"a=1;b=2", "error"},
      {"%", "error"},
  };
  for (const auto& c : cases) {
    Result<QueryValues> q = ParseFormQuery(c.in);
    EXPECT_EQ(q.ok() ? EncodeFormQuery(*q) : "error", c.want) << c.in;
  }
}

TEST(HeaderKey, CanonicalFormAndFolding) {
  EXPECT_EQ(gotext::CanonicalHeaderKey("www-AUTHENTICATE"), "Www-Authenticate");
  EXPECT_EQ(gotext::CanonicalHeaderKey("x-goog-api-key"), "X-Goog-Api-Key");
  // A space cannot stand in a field name, so the name comes back unchanged.
  EXPECT_EQ(gotext::CanonicalHeaderKey("bad key"), "bad key");
  EXPECT_TRUE(gotext::EqualFold("Acme", "aCME"));
  // These bytes are É and é in UTF-8, so folding has to reach beyond ASCII.
  EXPECT_TRUE(gotext::EqualFold("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"));
  EXPECT_FALSE(gotext::EqualFold("acme", "acm"));
}

}  // namespace
}  // namespace zolva
