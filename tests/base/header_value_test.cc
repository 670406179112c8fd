// Every byte a header value may carry passes, every other one is refused by
// name with its offset and without the value, so nothing gRPC or curl would
// choke on (or split into a header of its own) is ever built.
#include "base/header_value.h"

#include <gtest/gtest.h>

namespace zolva {
namespace {

TEST(CheckedHeaderValue, EveryByteOutsideVisibleASCIIAndSpaceIsRefused) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<char>(b);
    const std::string value = std::string("Bearer se") + c + "cret";
    Result<CheckedHeaderValue> got = CheckedHeaderValue::Of("authorization", value);
    const bool allowed = b >= 0x20 && b <= 0x7e;
    ASSERT_EQ(got.ok(), allowed) << "byte " << b;
    if (allowed) {
      EXPECT_EQ(got->str(), value);
      continue;
    }
    EXPECT_TRUE(Is(got.error(), ErrHeaderValue()));
    EXPECT_EQ(got.error().Message(), fmt::format("the value of header authorization holds byte 0x{:02x} at offset 9, "
                                                 "which no header may carry",
                                                 b));
    EXPECT_EQ(got.error().Message().find("secret"), std::string::npos);
  }
}

TEST(CheckedHeaderValue, ABearerIsCheckedWholeAndAFieldNameIsAToken) {
  EXPECT_EQ(CheckedHeaderValue::Bearer("a.b.c")->str(), "Bearer a.b.c");
  EXPECT_FALSE(CheckedHeaderValue::Bearer("abc\r\nX-Injected: yes").ok());
  struct Case {
    std::string name;
    bool ok;
  } names[] = {{"X-Ok", true}, {"X Bad", false}, {"X-Bad:", false}, {"X\r\nX-Injected", false}, {"", false}};
  for (const Case& c : names) {
    Result<CheckedHeaderValue> got = CheckedHeaderValue::Field(c.name, "v");
    EXPECT_EQ(got.ok(), c.ok) << c.name;
    if (!got.ok()) {
      EXPECT_TRUE(Is(got.error(), ErrHeaderValue()));
    }
  }
}

}  // namespace
}  // namespace zolva
